// RIFE frame interpolation on ONNX Runtime: where models live and which is taken, loading one,
// one interpolation between two RGBA frames, and the inference size cap.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "player/rife/frame_convert.hpp"
#include "player/rife/onnxruntime.hpp"

namespace korvel_player::rife {

// $XDG_DATA_HOME/korvel/models, else ~/.local/share/korvel/models, else the temporary folder's
// korvel/models. Never created here.
std::filesystem::path models_dir();
// The first entry of the models folder whose extension is "onnx" (any case) and whose lower-case
// name holds "rife"; none when there is none or the folder cannot be listed.
std::optional<std::filesystem::path> find_rife_models();
std::string model_status_text();

// The longest side of the inference size: 0 means 448, 1..128 mean 128. Shared by the renderer
// (adapting it) and the worker (reading it once per job).
extern std::atomic<std::uint64_t> inference_cap;
std::uint64_t effective_inference_cap();
void adapt_inference_cap(std::uint64_t frame_ms, std::uint64_t budget_ms);
// The inference size of a frame under the cap.
std::pair<std::uint32_t, std::uint32_t> inference_size(std::uint32_t width, std::uint32_t height, std::uint64_t cap);

// What one interpolation reuses from the last: the input tensor over its own values (remade only
// when the inference size changes), the timestep scalar over its own value, the conversion's
// rows. Kept apart from the model so that the tensors' pointers survive moving it.
struct RifeBuffers {
  ort::Owned<ort::OrtMemoryInfo> memory;
  std::vector<float> input;
  ort::Owned<ort::OrtValue> image;
  std::uint32_t image_width = 0, image_height = 0;
  float timestep = 0;
  ort::Owned<ort::OrtValue> step;
  ConvertScratch scratch;
};

struct RifeModel {
  ort::Owned<ort::OrtSession> session;
  std::string input_name;
  std::optional<std::string> timestep_name;  // the second input, whatever its name
  std::string output_name;
  std::unique_ptr<RifeBuffers> buffers;
};

std::expected<RifeModel, std::string> load_rife_model();
// Loads a given file (the lookup's result, or a test's model).
std::expected<RifeModel, std::string> load_rife_model_at(const std::filesystem::path& file);

std::expected<std::vector<std::uint8_t>, std::string> run_rife(RifeModel& model, std::span<const std::uint8_t> frame_a,
                                                               std::span<const std::uint8_t> frame_b,
                                                               std::uint32_t width, std::uint32_t height,
                                                               float timestep);

}  // namespace korvel_player::rife
