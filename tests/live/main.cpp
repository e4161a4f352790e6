// The live tests' program: the caller's PG* and MYSQL_* variables are taken
// away first, as the command-line program does, so nothing a test connects
// with comes from the environment it was started in.
#include <gtest/gtest.h>

#include "data/mysql/address.hpp"
#include "data/postgis/settings.hpp"

int main(int argc, char** argv) {
    orvella::data::postgres::isolate_environment();
    orvella::data::mysql::isolate_environment();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
