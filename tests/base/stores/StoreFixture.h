// A temporary Documents folder holding fresh copies of the database templates.
#pragma once

#include "base/stores/StoreDb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Copies the template of that name (e.g. "Kavo1.2.sqlite") into Documents.
    void installTemplate(const std::string& name);
    std::filesystem::path docs() const { return m_docs; }

private:
    std::filesystem::path m_home;
    std::filesystem::path m_docs;
};
