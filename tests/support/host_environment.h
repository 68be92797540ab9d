// The environment of a test program that builds graphs from the host's classes: a temporary
// folder holding the program's own registry store, COM initialised (multithreaded) for the whole
// program, and the host classes registered. Install one per program:
//
//   auto* env = static_cast<nvtest::HostEnvironment*>(
//       ::testing::AddGlobalTestEnvironment(new nvtest::HostEnvironment("nv_host")));
//
// env->Dir() is the folder (files the tests write may go there); it is removed at the end.
#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "host/graph.h"
#include "platform/comrt/comrt.h"
#include "tests/support/temp_dir.h"

namespace nvtest {

class HostEnvironment : public ::testing::Environment {
 public:
  // prefix names the temporary folder: /tmp/<prefix>_XXXXXX.
  explicit HostEnvironment(std::string prefix) : m_prefix(std::move(prefix)) {}

  void SetUp() override {
    m_dir = MakeTempDir(m_prefix);
    ASSERT_FALSE(m_dir.empty());
    NvComSetRegistryPath((m_dir + "/registry").c_str());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(RegisterHostClasses(), S_OK);
  }
  void TearDown() override {
    RevokeHostClasses();
    CoUninitialize();
    RemoveTempDir(m_dir);
  }

  const std::string& Dir() const { return m_dir; }

 private:
  std::string m_prefix;
  std::string m_dir;
};

}  // namespace nvtest
