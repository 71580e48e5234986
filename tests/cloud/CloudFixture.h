// A temporary home (fresh database templates, its own defaults and keychain), a simulated cloud
// service on loopback that the client's base address points at, and a cloud account of the test's
// own.
#pragma once

#include "cloud/Account.h"
#include "tools/cloudsim/Service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class CloudFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Requests the service has logged so far to endpoints starting with the prefix.
    size_t countRequests(const std::string& endpointPrefix = "") const {
        return m_sim.requestsTo(endpointPrefix).size();
    }

    cloudsim::Service m_sim;
    std::filesystem::path m_home;
    std::shared_ptr<cloud::Account> m_account = cloud::Account::make();
};
