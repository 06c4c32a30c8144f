// The option table that all three programs read their command lines with.
#include "OptionTable.h"

#include <gtest/gtest.h>

namespace {

// A table of one switch, one plain value, one checked value and one repeated value; what each
// command line leaves behind is written out as one text.
struct Taken {
    bool verbose = false;
    std::string port, positional;
    long long boards = 0;
    std::vector<std::string> items;

    // Renders every field in one fixed order so one string comparison checks them all: for
    // example, --verbose with --port ttyUSB0 gives "v port=ttyUSB0 boards=0 items= pos=". Each
    // item is followed by ';', so an empty item shows as ";;" and stays distinguishable from no
    // item.
    std::string Text() const {
        std::string text = std::string(verbose ? "v" : "-") + " port=" + port +
                           " boards=" + std::to_string(boards) + " items=";
        for (const std::string& item : items)
            text += item + ";";
        return text + " pos=" + positional;
    }
};

// Each handler returns an empty string to accept its value and a message to refuse it, and that
// message becomes the usage error. A null value name marks a switch: per the cases,
// "--verbose=yes" is refused, and a missing value is reported with the name, as in "--port needs a
// value (NAME)".
std::vector<tagOption> Table(Taken& t) {
    return {
        {"--verbose", nullptr,
         [&t](const std::string&) {
             t.verbose = true;
             return std::string();
         }},
        {"--port", "NAME",
         [&t](const std::string& v) {
             t.port = v;
             return std::string();
         }},
        {"--boards", "N",
         [&t](const std::string& v) {
             // ReadWholeNumber bounds the value to 1..1000, so "0" is refused; the cases also show
             // that trailing text ("12x") and a leading blank (" 5") are refused with the same
             // message.
             return ReadWholeNumber(v, 1, 1000, t.boards) ? std::string() : "--boards takes 1 to 1000";
         }},
        {"--item", "TEXT",
         [&t](const std::string& v) {
             t.items.push_back(v);
             return std::string();
         }},
    };
}

// One command line with its expected outcome; expected is compared with the taken text on Ok and
// with the error on UsageError.
struct Case {
    std::vector<std::string> args; // after the program name
    OptionsRead result;
    std::string expected; // what was taken, or the usage error's message
};

} // namespace

TEST(OptionTableTest, ReadsBothValueFormsAndRefusesWhatItDoesNotKnow) {
    const Case cases[] = {
        {{}, OptionsRead::Ok, "- port= boards=0 items= pos="},
        {{"--port", "ttyUSB0", "--verbose"}, OptionsRead::Ok, "v port=ttyUSB0 boards=0 items= pos="},
        {{"--port=ttyUSB0", "--boards=12"}, OptionsRead::Ok, "- port=ttyUSB0 boards=12 items= pos="},
        // The value is taken as given: an equals sign after the first belongs to it, a leading dash too.
        {{"--item=K=a=b", "--item", "-x", "--item="},
         OptionsRead::Ok,
         "- port= boards=0 items=K=a=b;-x;; pos="},
        {{"--port", "a", "--port", "b"}, OptionsRead::Ok, "- port=b boards=0 items= pos="},
        {{"--bogus"}, OptionsRead::UsageError, "unknown option '--bogus'"},
        {{"--bogus=1"}, OptionsRead::UsageError, "unknown option '--bogus'"},
        {{"-p"}, OptionsRead::UsageError, "unknown option '-p'"},
        {{"--port"}, OptionsRead::UsageError, "--port needs a value (NAME)"},
        {{"--verbose=yes"}, OptionsRead::UsageError, "--verbose takes no value"},
        {{"--boards", "0"}, OptionsRead::UsageError, "--boards takes 1 to 1000"},
        {{"--boards=12x"}, OptionsRead::UsageError, "--boards takes 1 to 1000"},
        {{"--boards", " 5"}, OptionsRead::UsageError, "--boards takes 1 to 1000"},
        {{"stray"}, OptionsRead::UsageError, "unexpected argument 'stray'"},
        {{"--port", "x", "--help", "--bogus"}, OptionsRead::Help, ""},
        {{"-h"}, OptionsRead::Help, ""},
        {{"--version", "--bogus"}, OptionsRead::Version, ""},
        {{"--port", "x", "--version"}, OptionsRead::Version, ""},
        {{"--port", "--version"}, OptionsRead::Ok, "- port=--version boards=0 items= pos="},
        // Help given as a value is a value.
        {{"--port", "--help"}, OptionsRead::Ok, "- port=--help boards=0 items= pos="},
    };
    // A fresh Taken per case keeps values from leaking between command lines, and the reading
    // starts at index 1, past the prepended program name.
    for (const Case& c : cases) {
        Taken taken;
        std::vector<std::string> args = {"program"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tagOptionsRead read = ReadOptions(Table(taken), args, 1);
        const std::string line = ::testing::PrintToString(c.args);
        EXPECT_EQ(read.result, c.result) << line;
        // Help and Version only check the result: the cases stop there with an empty expectation.
        if (c.result != OptionsRead::Help && c.result != OptionsRead::Version) {
            EXPECT_EQ(read.result == OptionsRead::UsageError ? read.error : taken.Text(), c.expected) << line;
        }
    }
}

// A reader of positional arguments that takes one (as a command's state word).
std::function<std::string(const std::string&)> OneState(Taken& taken) {
    // Accepts the first positional argument and refuses any further one with "one state only".
    return [&taken](const std::string& arg) {
        if (!taken.positional.empty())
            return std::string("one state only");
        taken.positional = arg;
        return std::string();
    };
}

TEST(OptionTableTest, PositionalArgumentsGoToTheirReaderAndDoubleDashEndsTheOptions) {
    Taken taken;
    // The start index 2 skips "resolve" as a command word, so only "free" reaches the reader.
    EXPECT_EQ(
        ReadOptions(Table(taken), {"program", "resolve", "--port", "p", "free"}, 2, OneState(taken)).result,
        OptionsRead::Ok);
    EXPECT_EQ(taken.Text(), "- port=p boards=0 items= pos=free");

    Taken twice;
    // Without a start index past it, "free" is taken and "burnt" is the second positional, which
    // OneState refuses.
    const tagOptionsRead read = ReadOptions(Table(twice), {"program", "free", "burnt"}, 1, OneState(twice));
    EXPECT_EQ(read.result, OptionsRead::UsageError);
    EXPECT_EQ(read.error, "one state only");

    Taken dashed;
    auto keep = [&dashed](const std::string& arg) {
        dashed.positional += arg;
        return std::string();
    };
    // After "--", both "--port" and "-" go to the positional reader, which concatenates them into
    // "--port-"; --port itself stays empty.
    EXPECT_EQ(ReadOptions(Table(dashed), {"program", "--", "--port", "-"}, 1, keep).result, OptionsRead::Ok);
    EXPECT_EQ(dashed.Text(), "- port= boards=0 items= pos=--port-");
}

TEST(OptionTableTest, WholeNumbers) {
    // Each case is a text, whether it reads, and the expected value; the range here is -100..100,
    // so "101" and "-101" fail.
    const std::tuple<const char*, bool, long long> cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"-3", true, -3},
        {"", false, 0},
        {"-", false, 0},
        {"+4", false, 0},
        {"4.0", false, 0},
        {"0x10", false, 0},
        {"101", false, 0},
        {"-101", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto& [text, ok, value] : cases) {
        // The output starts at 0, so the failing cases expecting 0 show that a refused text leaves
        // it at 0.
        long long out = 0;
        EXPECT_EQ(ReadWholeNumber(text, -100, 100, out), ok) << text;
        EXPECT_EQ(out, value) << text;
    }
}
