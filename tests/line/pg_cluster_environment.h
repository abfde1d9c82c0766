#pragma once
// One throw-away cluster for a whole test program, made before its first test.
#include "pg_cluster.h"

#include <gtest/gtest.h>

#include <string>

class PgClusterEnvironment : public ::testing::Environment {
public:
    explicit PgClusterEnvironment(PgCluster*& slot) : slot_(slot) {}
    void SetUp() override
    {
        slot_ = new PgCluster;
        std::string error;
        if (!slot_->Create(&error))
            FAIL() << "the test cluster cannot be started: " << error;
    }
    void TearDown() override
    {
        delete slot_;
        slot_ = nullptr;
    }

private:
    PgCluster*& slot_;
};
