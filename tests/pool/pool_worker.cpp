// A process of its own that takes units from a lot, for the pool tests:
//   pool_worker URL LOT burn N   reserves and commits N units, printing "unit INDEX" for each
//   pool_worker URL LOT hold     reserves one unit, prints "held INDEX" and waits to be killed
//   pool_worker URL NAME create N   tries to create lots NAME-0 to NAME-(N-1), lot r on the MACs
//                                   02:00:00:00:r:00 to 02:00:00:00:r:ff, printing "created r" for each
//                                   one the pool took
#include "IdentityPool.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 4)
        return 64;
    QCoreApplication app(argc, argv);
    const std::string url = argv[1], lot = argv[2], mode = argv[3];
    PoolResult r;
    std::unique_ptr<IIdentityPool> pool = OpenIdentityPool(url, ".", false, r);
    if (!pool) {
        std::fprintf(stderr, "%s\n", r.message.c_str());
        return 1;
    }
    const std::string port = "worker-" + std::to_string(getpid());
    if (mode == "hold") {
        PoolUnit unit;
        r = pool->Reserve(lot, port, unit);
        if (!r.Ok()) {
            std::fprintf(stderr, "%s\n", r.message.c_str());
            return 1;
        }
        std::printf("held %llu\n", static_cast<unsigned long long>(unit.index));
        std::fflush(stdout);
        for (;;)
            pause();
    }
    const int n = argc > 4 ? std::atoi(argv[4]) : 1;
    if (mode == "create") {
        for (int i = 0; i < n; ++i) {
            PoolLot made;
            made.name = lot + "-" + std::to_string(i);
            made.macFirst = 0x020000000000ull + (std::uint64_t(i) << 8);
            made.macLast = made.macFirst + 0xff;
            r = pool->CreateLot(made);
            if (r.Ok())
                std::printf("created %d\n", i);
            else if (r.code != PoolCode::Refused) {
                std::fprintf(stderr, "%s\n", r.message.c_str());
                return 1;
            }
        }
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        PoolUnit unit;
        r = pool->Reserve(lot, port, unit);
        if (r.Ok())
            r = pool->Commit(unit, {port, unit.Id(), "", "record " + unit.mac});
        if (!r.Ok()) {
            std::fprintf(stderr, "%s\n", r.message.c_str());
            return 1;
        }
        std::printf("unit %llu\n", static_cast<unsigned long long>(unit.index));
    }
    return 0;
}
