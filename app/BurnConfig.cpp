/*
 * Defines the single application object and fills its configuration from "BurnConfig.ini" in the
 * module folder. m_strModuleDir must be set first, for example from ModuleDirFromProgramPath,
 * because every path here is built by PathInModuleDir. LoadBurnConfig reads each key with its
 * default and keeps any read fault in m_configFault. ConfigProblemText later turns that fault into
 * a message naming the same path.
 */
#include "BurnConfig.h"

#include "ProfileReader.h"
#include "StrUtil.h"
#include "TextTables.h"

CBrisvaneApp g_App;

std::string BurnConfig::PathInModuleDir(const std::string& name) const {
#ifdef _WIN32
    return m_strModuleDir + "\\" + name;
#else
    return m_strModuleDir + "/" + name;
#endif
}

std::string ModuleDirFromProgramPath(const std::string& programPath) {
    // Either separator counts, so "C:\tools\burn.exe" gives "C:\tools". A bare "burn" with no
    // separator gives an empty folder.
    size_t cut = programPath.find_last_of("\\/");
    std::string dir = cut == std::string::npos ? std::string() : programPath.substr(0, cut);
    return tv::Trim(dir);
}

void LoadBurnConfig(BurnConfig& config) {
    const CProfileReader ini =
        CProfileReader::FromFile(config.PathInModuleDir("BurnConfig.ini"), &config.m_configFault);
    // A missing file leaves every key at its default and is not treated as a fault, so only a file
    // that is present but cannot be read stays recorded.
    if (config.m_configFault == FileFault::Missing)
        config.m_configFault = FileFault::None;
    const char* const section = "BurnConfig";
    config.m_nIsCA = ini.GetInt(section, "IsCA", 0);
    config.m_nBoardType = ini.GetInt(section, "BoardType", 0);
    config.m_nMacBurnFlashType = ini.GetInt(section, "MacBurnFlashType", 0);
    // The int is converted to 32 bits unsigned, so a negative value wraps: -1 becomes 0xFFFFFFFF.
    config.m_dwMacBurnAddress = std::uint32_t(ini.GetInt(section, "MacBurnAddress", 0));
    config.m_nAppLanguage = ini.GetInt(section, "AppLanguage", 2);
    config.m_nVerifyAfterWrite = ini.GetInt(section, "VerifyAfterWrite", 0);
    config.m_strExtraInfoText = ini.GetString(section, "ExtraInfo", "", 8192);
    config.m_strCfgNameText = ini.GetString(section, "CfgName", "", 8192);
    config.m_strPoolUrl = ini.GetString("Pool", "Pool", "", 4096);
    config.m_strLot = ini.GetString("Pool", "Lot", "", 256);
    config.m_strStationName = ini.GetString("Station", "Name", "", 256);
    config.m_strLabelPrinter = ini.GetString("Label", "Printer", "", 1024);
    config.m_strLabelTemplate = ini.GetString("Label", "Template", "", 1024);
    config.m_nLabelCopies = ini.GetInt("Label", "Copies", 1);
    config.m_strLabelSymbology = ini.GetString("Label", "Symbology", "code128", 64);
    config.m_nLabelConfirmScan = ini.GetInt("Label", "ConfirmScan", 0);
    config.m_nLabelPreview = ini.GetInt("Label", "Preview", 0);
}

std::string ConfigProblemText(const BurnConfig& config) {
    if (config.m_configFault == FileFault::None)
        return std::string();
    // kMaxProfileBytes only matters for TooLarge, where FileFaultText puts the limit into the
    // message.
    return tv::FormatRuntime(Txt(strConfigUnreadable), config.PathInModuleDir("BurnConfig.ini").c_str(),
                             FileFaultText(config.m_configFault, kMaxProfileBytes).c_str());
}
