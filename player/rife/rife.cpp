/*
 * Finds a RIFE model file, loads it into an ONNX Runtime session and computes the frame between
 * two RGBA frames at a given timestep. load_rife_model picks the file and hands it to
 * load_rife_model_at, whose RifeModel carries the session, the tensor names and the buffers.
 * run_rife shrinks both frames to inference_size, runs the session and scales the result back to
 * the frame size. The longest side comes from inference_cap, which adapt_inference_cap moves
 * according to frame time and budget. As run_rife rewrites the model's buffers, one model must not
 * be run by two threads at once.
 */
#include "player/rife/rife.hpp"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/folders.hpp"

namespace korvel_player::rife {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> inference_cap{0};

namespace {

// adapt_inference_cap steps between these two bounds; the upper one also serves while nothing has
// been stored.
constexpr std::uint64_t max_cap = 448;
constexpr std::uint64_t min_cap = 128;

std::shared_ptr<spdlog::logger> log() {
  static auto logger = korvel_core::log::logger("korvel_player::native::framegen");
  return logger;
}

std::string step_error(std::string_view step, const std::string& text) {
  return fmt::format("onnxruntime {}: {}", step, text);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts keep bytes above 127 from reaching std::tolower as negative values, which it does
  // not accept.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Lower case of the Latin letters; "rife" is all the match looks for, and other scripts have no
// case form of its letters.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The extension starts at the last dot, so "RIFE_v4.6.ONNX" passes with "ONNX". A bare ".onnx"
// fails because its dot is at 0, and "rife" fails for having no dot.
bool is_model_name(const std::string& name) {
  auto dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return false;
  if (!ascii_iequals(std::string_view(name).substr(dot + 1), "onnx")) return false;
  if (!korvel_core::utf8::is_valid(name)) return false;
  return lower_ascii(name).find("rife") != std::string::npos;
}

// What this process may run on: the processors of its affinity mask (a player started under
// taskset gets its share, not the whole machine's count), else what the system has online.
unsigned logical_processors() {
  cpu_set_t set;
  // The call fails if the kernel's mask does not fit cpu_set_t. The fallback may return 0 for
  // "unknown", which load_rife_model_at handles.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

std::string dims_text(const std::vector<std::int64_t>& dims) { return fmt::format("[{}]", fmt::join(dims, ", ")); }

}  // namespace

fs::path models_dir() {
  // A variable that is empty or not valid UTF-8 is treated as unset and the next choice is tried.
  auto valid = [](const char* v) { return v && *v && korvel_core::utf8::is_valid(v); };
  if (const char* data = std::getenv("XDG_DATA_HOME"); valid(data)) return fs::path(data) / "korvel" / "models";
  if (auto home = korvel_platform::profile_dir()) return *home / ".local" / "share" / "korvel" / "models";
  return korvel_platform::temp_dir() / "korvel" / "models";
}

std::optional<fs::path> find_rife_models() {
  std::error_code ec;
  fs::directory_iterator it(models_dir(), ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    // Directory order is unspecified, so with several matching entries the one taken is not
    // necessarily the first by name or the newest.
    if (is_model_name(it->path().filename().string())) return it->path();
  }
  return std::nullopt;
}

// Lists the folder again on each call, so a newly added model shows up at once. A match is by name
// alone; the file is not opened.
std::string model_status_text() {
  if (find_rife_models()) return "RIFE: модель найдена";
  return fmt::format("RIFE: нет моделей — скачайте (.onnx в {})", models_dir().string());
}

// Raises small values to 128 but sets no upper limit: 50 gives 128, while 1000 stays 1000. Relaxed
// order is enough because the number stands alone and no other data is published with it.
std::uint64_t effective_inference_cap() {
  std::uint64_t c = inference_cap.load(std::memory_order_relaxed);
  if (c == 0) return max_cap;
  return std::max(c, min_cap);
}

// Lowers the cap by a quarter when a frame takes over three quarters of the budget, and raises it
// by a quarter when it takes under a third. With a 40 ms budget, 31 ms turns 448 into 336 and 13
// ms turns 336 into 420; 14 to 30 ms leaves it alone. The gap between the two limits keeps the
// size from swinging back and forth.
void adapt_inference_cap(std::uint64_t frame_ms, std::uint64_t budget_ms) {
  if (budget_ms == 0) return;
  const std::uint64_t cur = effective_inference_cap();
  // A stored cap above 448 is cut to 448 before stepping, so it gets replaced even when the frame
  // time calls for no change.
  const std::uint64_t d = std::min(cur, max_cap);
  std::uint64_t next = d;
  if (frame_ms > 3 * budget_ms / 4) next = std::max(3 * d / 4, min_cap);
  else if (3 * frame_ms < budget_ms) next = std::min(d + d / 4, max_cap);
  // Rises of less than 32 are dropped, since a new size makes run_rife rebuild its input tensor:
  // 420 would only reach 448, a gain of 28, and stays. From 128 the step is exactly 32 and goes
  // through.
  if (next > d && next - d < 32) next = d;
  if (next == cur) return;
  inference_cap.store(next, std::memory_order_relaxed);
  log()->info("RIFE: планка инференса {} → {} (кадр {} мс, бюджет {} мс)", cur, next, frame_ms, budget_ms);
}

// Scales the longer side down to the cap and keeps the aspect ratio: 1920x1080 under 448 gives
// 448x252. A frame that already fits is returned unchanged, odd sides included.
std::pair<std::uint32_t, std::uint32_t> inference_size(std::uint32_t w, std::uint32_t h, std::uint64_t cap) {
  std::uint32_t m = std::max(w, h);
  if (cap >= m) return {w, h};
  double s = static_cast<double>(cap) / m;
  auto side = [](double v) {
    auto n = static_cast<std::uint32_t>(std::round(v));
    // Clearing the lowest bit makes a side even, rounding down: 187 becomes 186. Raising 0 and 1
    // to 2 first keeps a very thin frame from getting a side of 0.
    if (n < 3) n = 2;
    return n & ~1u;
  };
  return {side(w * s), side(s * h)};
}

std::expected<RifeModel, std::string> load_rife_model() {
  auto file = find_rife_models();
  if (!file) return std::unexpected(fmt::format("нет весов RIFE: положите .onnx в {}", models_dir().string()));
  return load_rife_model_at(*file);
}

std::expected<RifeModel, std::string> load_rife_model_at(const fs::path& file) {
  unsigned cpus = logical_processors();
  // Takes half the processors, at least one: 8 gives 4, 1 gives 1. An unknown count gives 2.
  int threads = cpus == 0 ? 2 : static_cast<int>(std::max(1u, cpus / 2));
  auto env = ort::environment();
  if (!env) return std::unexpected(env.error().full());
  // The dereference relies on the check above: environment() succeeds only if api() did, and that
  // result is kept.
  const ort::Api& api = **ort::api();
  ort::Releaser release{&api};

  ort::OrtSessionOptions* raw_options = nullptr;
  if (auto e = ort::take_error(api, api.CreateSessionOptions(&raw_options)); !e.empty())
    return std::unexpected(step_error("builder", e));
  ort::Owned<ort::OrtSessionOptions> options(raw_options, release);
  if (auto e = ort::take_error(api, api.SetIntraOpNumThreads(options.get(), threads)); !e.empty())
    return std::unexpected(step_error("threads", e));
  // The pool's threads sleep between runs instead of spinning: a job comes every few tens of
  // milliseconds, and a spinning thread takes the processor the decoder and the renderer need.
  if (auto e = ort::take_error(api, api.AddSessionConfigEntry(options.get(), "session.intra_op.allow_spinning", "0"));
      !e.empty())
    return std::unexpected(step_error("threads", e));

  ort::OrtSession* raw_session = nullptr;
  if (auto e = ort::take_error(api, api.CreateSession(*env, file.c_str(), options.get(), &raw_session)); !e.empty())
    return std::unexpected(fmt::format("не удалось загрузить {}: {}", file.string(), e));
  RifeModel model{ort::Owned<ort::OrtSession>(raw_session, release), {}, {}, {}, std::make_unique<RifeBuffers>()};
  ort::OrtMemoryInfo* raw_memory = nullptr;
  if (auto e = ort::take_error(api, api.CreateCpuMemoryInfo(ort::allocator_arena, ort::mem_type_default, &raw_memory));
      !e.empty())
    return std::unexpected(step_error("input", e));
  model.buffers->memory = ort::Owned<ort::OrtMemoryInfo>(raw_memory, release);
  // These start empty but already carry the releaser. run_rife later calls reset() with a raw
  // pointer, which keeps the deleter, and a default Releaser would have a null api when freeing
  // it.
  model.buffers->image = ort::Owned<ort::OrtValue>(nullptr, release);
  model.buffers->step = ort::Owned<ort::OrtValue>(nullptr, release);

  ort::OrtAllocator* allocator = nullptr;
  if (auto e = ort::take_error(api, api.GetAllocatorWithDefaultOptions(&allocator)); !e.empty())
    return std::unexpected(step_error("allocator", e));
  auto name_of = [&](bool input, std::size_t i) -> std::expected<std::string, std::string> {
    char* raw = nullptr;
    auto* status = input ? api.SessionGetInputName(model.session.get(), i, allocator, &raw)
                         : api.SessionGetOutputName(model.session.get(), i, allocator, &raw);
    if (auto e = ort::take_error(api, status); !e.empty()) return std::unexpected(step_error("names", e));
    // The characters were allocated by the runtime, so they are copied before going back to the
    // same allocator.
    std::string name = raw;
    (void)ort::take_error(api, api.AllocatorFree(allocator, raw));
    return name;
  };

  std::size_t inputs = 0, outputs = 0;
  if (auto e = ort::take_error(api, api.SessionGetInputCount(model.session.get(), &inputs)); !e.empty())
    return std::unexpected(step_error("inputs", e));
  if (auto e = ort::take_error(api, api.SessionGetOutputCount(model.session.get(), &outputs)); !e.empty())
    return std::unexpected(step_error("outputs", e));

  // (name, type) of each input, for the log line.
  std::vector<std::string> described;
  for (std::size_t i = 0; i < inputs; ++i) {
    auto name = name_of(true, i);
    if (!name) return std::unexpected(name.error());
    // The type is wanted only for the log, so a failure while reading it leaves "?" and does not
    // stop the load.
    std::string type = "?";
    ort::OrtTypeInfo* raw_info = nullptr;
    if (ort::take_error(api, api.SessionGetInputTypeInfo(model.session.get(), i, &raw_info)).empty()) {
      ort::Owned<ort::OrtTypeInfo> info(raw_info, release);
      // Points into info and is not released separately; it stays null for an input that is not a
      // tensor.
      const ort::OrtTensorTypeAndShapeInfo* tensor = nullptr;
      int element = 0;
      std::size_t rank = 0;
      if (ort::take_error(api, api.CastTypeInfoToTensorInfo(info.get(), &tensor)).empty() && tensor &&
          ort::take_error(api, api.GetTensorElementType(tensor, &element)).empty() &&
          ort::take_error(api, api.GetDimensionsCount(tensor, &rank)).empty()) {
        std::vector<std::int64_t> dims(rank);
        (void)ort::take_error(api, api.GetDimensions(tensor, dims.data(), rank));
        type = fmt::format("tensor<{}>{}", element == ort::element_float ? "float" : std::to_string(element),
                           dims_text(dims));
      }
    }
    // Inputs are told apart by position, not by name: the first takes the frames, the second the
    // timestep. With a single input timestep_name stays empty and run_rife passes no timestep.
    if (i == 0) model.input_name = *name;
    if (i == 1) model.timestep_name = *name;
    described.push_back(fmt::format("({}, {})", *name, type));
  }
  if (inputs == 0) return std::unexpected("модель без входов");
  // Must come before name_of(false, 0), which needs an output at index 0.
  if (outputs == 0) return std::unexpected("модель без выходов");
  auto output = name_of(false, 0);
  if (!output) return std::unexpected(output.error());
  model.output_name = *output;
  log()->info("RIFE: модель {}, threads={}, inputs=[{}], out={}", file.filename().string(), threads,
              fmt::join(described, ", "), model.output_name);
  return model;
}

std::expected<std::vector<std::uint8_t>, std::string> run_rife(RifeModel& model, std::span<const std::uint8_t> a,
                                                               std::span<const std::uint8_t> b, std::uint32_t width,
                                                               std::uint32_t height, float timestep) {
  // Widening before the multiplication keeps the product out of 32-bit arithmetic. Frames must be
  // tightly packed, with no row padding: 1920x1080 means exactly 8294400 bytes.
  const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  if (a.size() != bytes) return std::unexpected(fmt::format("размер кадра {} != {}*{}*4", a.size(), width, height));
  if (b.size() != bytes) return std::unexpected(fmt::format("размер кадра {} != {}*{}*4", b.size(), width, height));
  const ort::Api& api = **ort::api();
  ort::Releaser release{&api};

  RifeBuffers& buf = *model.buffers;
  auto [iw, ih] = inference_size(width, height, effective_inference_cap());
  const std::size_t plane = static_cast<std::size_t>(iw) * ih;
  if (!buf.image || buf.image_width != iw || buf.image_height != ih) {
    // The old tensor points into buf.input, so it goes before resize() can move that storage. If
    // creation then fails, image stays null and the next call tries again.
    buf.image.reset();
    buf.input.resize(6 * plane);
    // Batch, channels, height, width: height comes before width, matching the plane layout
    // frames_to_tensor writes. At 448x252 that is 677376 floats.
    const std::int64_t shape[4] = {1, 6, static_cast<std::int64_t>(ih), static_cast<std::int64_t>(iw)};
    ort::OrtValue* raw_image = nullptr;
    if (auto e = ort::take_error(api, api.CreateTensorWithDataAsOrtValue(buf.memory.get(), buf.input.data(),
                                                                         buf.input.size() * sizeof(float), shape, 4,
                                                                         ort::element_float, &raw_image));
        !e.empty())
      return std::unexpected(step_error("input", e));
    buf.image.reset(raw_image);
    buf.image_width = iw;
    buf.image_height = ih;
  }
  // Writes straight into the memory the image tensor wraps, so the tensor sees the new frames
  // without being rebuilt.
  frames_to_tensor(a, b, width, height, iw, ih, buf.input, buf.scratch);

  // names and values are matched by index and must grow together. Both only borrow from the model,
  // which has to outlive the Run call.
  std::vector<const char*> names = {model.input_name.c_str()};
  std::vector<const ort::OrtValue*> values = {buf.image.get()};
  if (model.timestep_name) {
    if (!buf.step) {
      ort::OrtValue* raw_step = nullptr;
      // A null shape with rank 0 makes a scalar. The tensor wraps buf.timestep itself, so it is
      // made once and later calls only change the value.
      if (auto e = ort::take_error(api, api.CreateTensorWithDataAsOrtValue(buf.memory.get(), &buf.timestep,
                                                                           sizeof buf.timestep, nullptr, 0,
                                                                           ort::element_float, &raw_step));
          !e.empty())
        return std::unexpected(step_error("timestep", e));
      buf.step.reset(raw_step);
    }
    // Has to be set before Run reads it. The ends are kept out of reach: 0 becomes 0.001 and 1
    // becomes 0.999.
    buf.timestep = std::clamp(timestep, 0.001f, 0.999f);
    names.push_back(model.timestep_name->c_str());
    values.push_back(buf.step.get());
  }

  const char* output_name = model.output_name.c_str();
  // Passing null asks the runtime to allocate the output, which then belongs to the caller and is
  // released through output.
  ort::OrtValue* raw_output = nullptr;
  if (auto e = ort::take_error(api, api.Run(model.session.get(), nullptr, names.data(), values.data(), names.size(),
                                            &output_name, 1, &raw_output));
      !e.empty())
    return std::unexpected(step_error("run", e));
  ort::Owned<ort::OrtValue> output(raw_output, release);

  ort::OrtTensorTypeAndShapeInfo* raw_shape = nullptr;
  if (auto e = ort::take_error(api, api.GetTensorTypeAndShape(output.get(), &raw_shape)); !e.empty())
    return std::unexpected(step_error("out", e));
  ort::Owned<ort::OrtTensorTypeAndShapeInfo> out_shape(raw_shape, release);
  int element = 0;
  std::size_t rank = 0, count = 0;
  if (auto e = ort::take_error(api, api.GetTensorElementType(out_shape.get(), &element)); !e.empty())
    return std::unexpected(step_error("out", e));
  if (element != ort::element_float) return std::unexpected(step_error("out", "the output is not 32-bit float"));
  if (auto e = ort::take_error(api, api.GetDimensionsCount(out_shape.get(), &rank)); !e.empty())
    return std::unexpected(step_error("out", e));
  std::vector<std::int64_t> dims(rank);
  if (auto e = ort::take_error(api, api.GetDimensions(out_shape.get(), dims.data(), rank)); !e.empty())
    return std::unexpected(step_error("out", e));
  if (auto e = ort::take_error(api, api.GetTensorShapeElementCount(out_shape.get(), &count)); !e.empty())
    return std::unexpected(step_error("out", e));
  // Points into output's own storage, so output must live until tensor_to_rgba has read the
  // values.
  void* data = nullptr;
  if (auto e = ort::take_error(api, api.GetTensorMutableData(output.get(), &data)); !e.empty())
    return std::unexpected(step_error("out", e));

  // Guards the reads of dims[2] and dims[3] below.
  if (rank != 4) return std::unexpected(fmt::format("unexpected output shape {}", dims_text(dims)));
  const std::size_t H = static_cast<std::size_t>(std::max<std::int64_t>(dims[2], 0));
  const std::size_t W = static_cast<std::size_t>(std::max<std::int64_t>(dims[3], 0));
  // tensor_to_rgba reads three full planes, so fewer values would take it past the end. A shape of
  // [1, 3, 252, 448] holds 338688, exactly enough; further channels are ignored. A zero side
  // passes this test and is caught by the next one.
  if (count < 3 * H * W) return std::unexpected(fmt::format("выход {}: данных {} < 3*{}*{}", dims_text(dims), count, H, W));
  if (H == 0 || W == 0) return std::unexpected(fmt::format("выход {}: пустой кадр", dims_text(dims)));

  std::vector<std::uint8_t> frame(bytes);
  // The output may be larger than the inference size, and then only its top-left part is used: for
  // a 448x252 input, a 448x256 output loses its last four rows. A smaller output is used whole.
  tensor_to_rgba(std::span<const float>(static_cast<const float*>(data), count), W, H, std::min<std::size_t>(iw, W),
                 std::min<std::size_t>(ih, H), width, height, frame, buf.scratch);
  return frame;
}

}  // namespace korvel_player::rife
