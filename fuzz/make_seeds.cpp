// Writes the reader test fixtures as seed corpora: seeds/<target>/<name>,
// every fixture also under seeds/read for the generic reader.

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "read_fixtures.h"

static void write_seed(const std::string &dir, const read_fixtures::Fixture &fx)
{
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + fx.name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        return;
    }
    fwrite(fx.bytes.data(), 1, fx.bytes.size(), f);
    fclose(f);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    std::string root = argv[1];
    mkdir(root.c_str(), 0755);
    for (const read_fixtures::Fixture &fx : read_fixtures::seed_fixtures()) {
        write_seed(root + "/" + fx.format, fx);
        write_seed(root + "/read", fx);
    }
    return 0;
}
