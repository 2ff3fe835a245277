/*
 * Loads the WebGPU library by path, first from one that does not exist, then from the installed
 * copy, checking the error text and two resolved functions.
 */
#include "player/gpu/library.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvel_player::gpu {
namespace {

TEST(WebGpuLibrary, MissingLibraryNamesItselfAndThePackage) {
  auto api = load_webgpu_at("/nonexistent/libwebgpu_wrapper.so");
  ASSERT_FALSE(api);
  const auto& message = api.error().message();
  // The message gives the bare file name: the requested directory in front of it would fail this
  // prefix.
  EXPECT_TRUE(message.starts_with("webgpu: cannot load libwebgpu_wrapper.so")) << message;
  EXPECT_NE(message.find("bun-webgpu-linux-x64 0.1.7"), std::string::npos) << message;
}

TEST(WebGpuLibrary, InstalledLibraryResolvesEveryFunction) {
  std::string path = webgpu_library_path();
  // Stops here so a missing install shows the script to run, not a load error.
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " (scripts/install-deps fetches it)";
  auto api = load_webgpu_at(path);
  ASSERT_TRUE(api) << api.error().full();
  EXPECT_NE(api->CreateInstance, nullptr);
  EXPECT_NE(api->RenderPassEncoderRelease, nullptr);
}

}  // namespace
}  // namespace korvel_player::gpu
