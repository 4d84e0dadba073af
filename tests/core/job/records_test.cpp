/*
 * Pins the values that default-constructed job records start with, including a new manifest
 * carrying the current schema version.
 */
#include "core/job/records.hpp"

#include <gtest/gtest.h>

namespace tq::job {
namespace {

TEST(JobRecords, DefaultsMatchTheRecordDefinitions) {
  const MaterialPreset preset;
  EXPECT_TRUE(preset.autoTrimSegments);
  const NestInput input;
  EXPECT_EQ(input.strategy, Strategy::Fast);
  EXPECT_EQ(input.align, Align::Left);
  EXPECT_FALSE(input.trimSegments);
  const JobManifest manifest;
  EXPECT_EQ(manifest.schemaVersion, kCurrentSchemaVersion);
}

}  // namespace
}  // namespace tq::job
