// Our declarations of the part of the WebGPU C API (webgpu.h, as Dawn's libwebgpu_wrapper.so
// exports it) that the player calls. Layouts and values follow that library's ABI; the library is
// loaded at run time (library.hpp), so nothing here links against it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel_player::gpu::wgpu {

// Opaque handles.
using Instance = struct InstanceImpl*;
using Adapter = struct AdapterImpl*;
using Device = struct DeviceImpl*;
using Queue = struct QueueImpl*;
using Surface = struct SurfaceImpl*;
using Texture = struct TextureImpl*;
using TextureView = struct TextureViewImpl*;
using Sampler = struct SamplerImpl*;
using Buffer = struct BufferImpl*;
using BindGroup = struct BindGroupImpl*;
using BindGroupLayout = struct BindGroupLayoutImpl*;
using PipelineLayout = struct PipelineLayoutImpl*;
using RenderPipeline = struct RenderPipelineImpl*;
using ShaderModule = struct ShaderModuleImpl*;
using CommandEncoder = struct CommandEncoderImpl*;
using CommandBuffer = struct CommandBufferImpl*;
using RenderPassEncoder = struct RenderPassEncoderImpl*;

// As a length this means the text runs to its terminating NUL. Together with a null pointer it
// marks a string that was not given at all, which differs from an empty one.
inline constexpr std::size_t kStrlen = SIZE_MAX;
// Says that an attachment view has no depth slice. WebGPU wants exactly this for views that are
// not 3D, because 0 would name a real slice.
inline constexpr std::uint32_t kDepthSliceUndefined = 0xFFFFFFFFu;
inline constexpr std::uint32_t kMipLevelCountUndefined = 0xFFFFFFFFu;

// Text with an explicit length need not end in NUL, so code reading a message from the library has
// to look at `length` before treating `data` as a C string.
struct StringView {
  const char* data = nullptr;
  std::size_t length = kStrlen;
};

// Header of the extension structs. A descriptor's `next` points at one, and the library reads
// `s_type` to learn which larger struct it sits in, so it has to be that struct's first member.
struct ChainedStruct {
  const ChainedStruct* next = nullptr;
  std::uint32_t s_type = 0;
};

namespace stype {
// The tag decides which struct the library casts the chain to. A tag that doesn't match its struct
// makes it read the wrong fields.
inline constexpr std::uint32_t kShaderSourceWgsl = 2;
inline constexpr std::uint32_t kSurfaceSourceXlibWindow = 6;
}  // namespace stype

// Asynchronous calls return this by value, so its size is part of their calling convention even
// where the id is ignored.
struct Future {
  std::uint64_t id = 0;
};

namespace callback_mode {
// Callbacks in this mode run only while the program processes the instance's events or waits on
// the future. A request that nobody pumps never reports back.
inline constexpr std::uint32_t kAllowProcessEvents = 2;
}

// The shape every asynchronous call's callback information shares.
struct CallbackInfo {
  const ChainedStruct* next = nullptr;
  std::uint32_t mode = callback_mode::kAllowProcessEvents;
  // Untyped so that one struct serves each kind of request. The compiler can't check the cast: the
  // function stored here must have the callback signature at the end of this header that belongs
  // to the call.
  void* callback = nullptr;
  // Both pointers come back as the callback's last two arguments. What they point to has to live
  // until the callback has run, not just until the request returns.
  void* userdata1 = nullptr;
  void* userdata2 = nullptr;
};

// Not interchangeable with CallbackInfo: there is no `mode`, so on a 64-bit build `callback` sits
// at offset 8 here and at 16 there.
struct UncapturedErrorCallbackInfo {
  const ChainedStruct* next = nullptr;
  void* callback = nullptr;
  void* userdata1 = nullptr;
  void* userdata2 = nullptr;
};

// The gaps in the numbering are the API's other backends. `null` is a backend that draws nothing,
// while `undefined` leaves the choice to the library.
enum class BackendType : std::uint32_t { undefined = 0, null = 1, vulkan = 6, opengl = 7, opengles = 8 };
enum class FeatureLevel : std::uint32_t { undefined = 0, compatibility = 1, core = 2 };
enum class PowerPreference : std::uint32_t { undefined = 0, low_power = 1, high_performance = 2 };

// Status values shared by the request callbacks (adapter, device, compilation, map, error scope).
inline constexpr std::uint32_t kStatusSuccess = 1;

enum class ErrorType : std::uint32_t { no_error = 1, validation = 2, out_of_memory = 3, internal = 4, unknown = 5 };
// Selects what an error scope catches. The numbers are one lower than the matching ErrorType
// values (validation is 1 here, 2 there), so the two can't be cast into each other.
enum class ErrorFilter : std::uint32_t { validation = 1, out_of_memory = 2, internal = 3 };

struct RequestAdapterOptions {
  const ChainedStruct* next = nullptr;
  FeatureLevel feature_level = FeatureLevel::undefined;
  PowerPreference power_preference = PowerPreference::undefined;
  // The API's booleans are 32-bit integers. A C++ bool would take one byte and break the layout
  // agreed with the library.
  std::uint32_t force_fallback_adapter = 0;
  BackendType backend_type = BackendType::undefined;
  // Null puts no surface condition on the adapter, which suits drawing offscreen. With a window
  // the surface has to exist before the adapter is requested.
  Surface compatible_surface = nullptr;
};

// Filled in by the library, which also allocates the strings. They last until its free-members
// call, so a name that is kept longer has to be copied first.
struct AdapterInfo {
  const ChainedStruct* next = nullptr;
  StringView vendor;
  StringView architecture;
  StringView device;
  StringView description;
  BackendType backend_type = BackendType::undefined;
  std::uint32_t adapter_type = 0;
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint32_t subgroup_min_size = 0;
  std::uint32_t subgroup_max_size = 0;
};

// The zeros are only a blank for a query to fill. They don't mean "no requirement" to the API,
// which marks an unset limit with all bits set, so a default-made value is no neutral request.
struct Limits {
  const ChainedStruct* next = nullptr;
  std::uint32_t max_texture_dimension_1d = 0;
  std::uint32_t max_texture_dimension_2d = 0;
  std::uint32_t max_texture_dimension_3d = 0;
  std::uint32_t max_texture_array_layers = 0;
  std::uint32_t max_bind_groups = 0;
  std::uint32_t max_bind_groups_plus_vertex_buffers = 0;
  std::uint32_t max_bindings_per_bind_group = 0;
  std::uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 0;
  std::uint32_t max_dynamic_storage_buffers_per_pipeline_layout = 0;
  std::uint32_t max_sampled_textures_per_shader_stage = 0;
  std::uint32_t max_samplers_per_shader_stage = 0;
  std::uint32_t max_storage_buffers_per_shader_stage = 0;
  std::uint32_t max_storage_textures_per_shader_stage = 0;
  std::uint32_t max_uniform_buffers_per_shader_stage = 0;
  std::uint64_t max_uniform_buffer_binding_size = 0;
  std::uint64_t max_storage_buffer_binding_size = 0;
  std::uint32_t min_uniform_buffer_offset_alignment = 0;
  std::uint32_t min_storage_buffer_offset_alignment = 0;
  std::uint32_t max_vertex_buffers = 0;
  // Field order and widths fix the offsets. On a 64-bit build the three 32-bit fields before this
  // one end at 92, and four bytes of padding put it at 96, just as in the C struct.
  std::uint64_t max_buffer_size = 0;
  std::uint32_t max_vertex_attributes = 0;
  std::uint32_t max_vertex_buffer_array_stride = 0;
  std::uint32_t max_inter_stage_shader_variables = 0;
  std::uint32_t max_color_attachments = 0;
  std::uint32_t max_color_attachment_bytes_per_sample = 0;
  std::uint32_t max_compute_workgroup_storage_size = 0;
  std::uint32_t max_compute_invocations_per_workgroup = 0;
  std::uint32_t max_compute_workgroup_size_x = 0;
  std::uint32_t max_compute_workgroup_size_y = 0;
  std::uint32_t max_compute_workgroup_size_z = 0;
  std::uint32_t max_compute_workgroups_per_dimension = 0;
  std::uint32_t max_immediate_size = 0;
  std::uint32_t max_storage_buffers_in_vertex_stage = 0;
  std::uint32_t max_storage_textures_in_vertex_stage = 0;
  std::uint32_t max_storage_buffers_in_fragment_stage = 0;
  std::uint32_t max_storage_textures_in_fragment_stage = 0;
  // Room for fields a newer build of the library may write after these.
  std::uint32_t reserved[32] = {};
};

struct QueueDescriptor {
  const ChainedStruct* next = nullptr;
  StringView label;
};

struct DeviceDescriptor {
  const ChainedStruct* next = nullptr;
  StringView label;
  std::size_t required_feature_count = 0;
  const std::uint32_t* required_features = nullptr;
  // Null asks for the default limits. Anything larger has to be requested here, since a device
  // enforces what it was created with and not what the adapter could do.
  const Limits* required_limits = nullptr;
  QueueDescriptor default_queue;
  // 0 is none of the API's callback modes and goes with the null callback. Code that sets a
  // callback here has to set a mode as well.
  CallbackInfo device_lost_callback_info{.mode = 0};
  UncapturedErrorCallbackInfo uncaptured_error_callback_info;
};

// Texture formats (the subset the player names).
enum class TextureFormat : std::uint32_t {
  undefined = 0,
  rgba8unorm = 18,
  // The sRGB variants encode linear values when written and decode them when sampled. Values that
  // are already gamma-encoded would come out too bright if written through one.
  rgba8unorm_srgb = 19,
  bgra8unorm = 23,
  bgra8unorm_srgb = 24,
  rgba16float = 34,
};

namespace texture_usage {
// Usage flags are 64 bits wide in the API. They can be combined with |, and a texture may only be
// used in the ways named at its creation.
inline constexpr std::uint64_t kCopySrc = 1u << 0;
inline constexpr std::uint64_t kCopyDst = 1u << 1;
inline constexpr std::uint64_t kTextureBinding = 1u << 2;
inline constexpr std::uint64_t kRenderAttachment = 1u << 4;
}  // namespace texture_usage

namespace buffer_usage {
// WebGPU allows this flag together with copy-dst only, so pixels are read back by copying them
// into such a buffer and then mapping it.
inline constexpr std::uint64_t kMapRead = 1u << 0;
// Needed on a uniform buffer that the queue writes to. The bit is not the texture flag of the same
// name: 8 here, 2 there.
inline constexpr std::uint64_t kCopyDst = 1u << 3;
inline constexpr std::uint64_t kUniform = 1u << 6;
}  // namespace buffer_usage

namespace shader_stage {
inline constexpr std::uint64_t kFragment = 1u << 1;
}

namespace map_mode {
inline constexpr std::uint64_t kRead = 1u << 0;
}

// Goes into SurfaceDescriptor through `next`, which points at `chain`. The struct has to stay
// alive until the surface has been created.
struct SurfaceSourceXlibWindow {
  ChainedStruct chain{nullptr, stype::kSurfaceSourceXlibWindow};
  void* display = nullptr;
  std::uint64_t window = 0;
};

struct SurfaceDescriptor {
  const ChainedStruct* next = nullptr;
  StringView label;
};

// `fifo` waits for the display and is the mode a surface has to support. The others have to be
// found in its capabilities first; `immediate` can tear, and `mailbox` replaces a waiting frame
// with a newer one.
enum class PresentMode : std::uint32_t { undefined = 0, fifo = 1, fifo_relaxed = 2, immediate = 3, mailbox = 4 };
enum class CompositeAlphaMode : std::uint32_t { automatic = 0, opaque = 1, premultiplied = 2, unpremultiplied = 3, inherit = 4 };

// The library owns the three arrays and frees them through its own call. Pick the format and
// modes, or copy the lists, before that.
struct SurfaceCapabilities {
  const ChainedStruct* next = nullptr;
  std::uint64_t usages = 0;
  std::size_t format_count = 0;
  const TextureFormat* formats = nullptr;
  std::size_t present_mode_count = 0;
  const PresentMode* present_modes = nullptr;
  std::size_t alpha_mode_count = 0;
  const CompositeAlphaMode* alpha_modes = nullptr;
};

// Both sides have to be at least 1 and `device` has to be set before this is applied. A resize
// applies the whole struct again, which is why it pays to keep it.
struct SurfaceConfiguration {
  const ChainedStruct* next = nullptr;
  Device device = nullptr;
  TextureFormat format = TextureFormat::undefined;
  std::uint64_t usage = texture_usage::kRenderAttachment;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t view_format_count = 0;
  const TextureFormat* view_formats = nullptr;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::automatic;
  PresentMode present_mode = PresentMode::fifo;
};

// Only the two success values come with a texture to draw into. After `outdated` or `lost` the
// surface needs to be configured again or recreated, while a timeout costs just that frame.
enum class SurfaceTextureStatus : std::uint32_t {
  success_optimal = 1,
  success_suboptimal = 2,
  timeout = 3,
  outdated = 4,
  lost = 5,
  error = 6,
};

struct SurfaceTexture {
  const ChainedStruct* next = nullptr;
  Texture texture = nullptr;
  // Starts as an error, so a struct that the library never filled in does not pass for a usable
  // frame.
  SurfaceTextureStatus status = SurfaceTextureStatus::error;
};

// Height and layers default to 1, so a 2D size needs only width and height. Width has no usable
// default: a texture of width 0 is invalid.
struct Extent3D {
  std::uint32_t width = 0;
  std::uint32_t height = 1;
  std::uint32_t depth_or_array_layers = 1;
};

struct Origin3D {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;
};

enum class TextureDimension : std::uint32_t { d1 = 1, d2 = 2, d3 = 3 };

struct TextureDescriptor {
  const ChainedStruct* next = nullptr;
  StringView label;
  std::uint64_t usage = 0;
  TextureDimension dimension = TextureDimension::d2;
  Extent3D size;
  TextureFormat format = TextureFormat::rgba8unorm;
  std::uint32_t mip_level_count = 1;
  std::uint32_t sample_count = 1;
  std::size_t view_format_count = 0;
  const TextureFormat* view_formats = nullptr;
};

struct BufferDescriptor {
  const ChainedStruct* next = nullptr;
  StringView label;
  std::uint64_t usage = 0;
  std::uint64_t size = 0;
  std::uint32_t mapped_at_creation = 0;
};

enum class AddressMode : std::uint32_t { undefined = 0, clamp_to_edge = 1, repeat = 2, mirror_repeat = 3 };
enum class FilterMode : std::uint32_t { undefined = 0, nearest = 1, linear = 2 };
enum class MipmapFilterMode : std::uint32_t { undefined = 0, nearest = 1, linear = 2 };
// With only `undefined` declared, samplers made from these types are ordinary ones and not
// depth-comparison samplers.
enum class CompareFunction : std::uint32_t { undefined = 0 };

struct SamplerDescriptor {
  const ChainedStruct* next = nullptr;
  StringView label;
  // Clamping keeps linear filtering at a picture's border from mixing in texels of the opposite
  // edge, as `repeat` would.
  AddressMode address_mode_u = AddressMode::clamp_to_edge;
  AddressMode address_mode_v = AddressMode::clamp_to_edge;
  AddressMode address_mode_w = AddressMode::clamp_to_edge;
  FilterMode mag_filter = FilterMode::nearest;
  FilterMode min_filter = FilterMode::nearest;
  MipmapFilterMode mipmap_filter = MipmapFilterMode::nearest;
  float lod_min_clamp = 0.0f;
  float lod_max_clamp = 32.0f;
  CompareFunction compare = CompareFunction::undefined;
  // 16 bits wide, unlike its neighbours. Values above 1 are valid only when all three filters are
  // linear.
  std::uint16_t max_anisotropy = 1;
};

// In these binding enums 0 and `undefined` differ: 0 says that the entry is not of this kind,
// while 1 says that it is and takes the API's default.
enum class BufferBindingType : std::uint32_t { not_used = 0, undefined = 1, uniform = 2 };
enum class SamplerBindingType : std::uint32_t { not_used = 0, undefined = 1, filtering = 2, non_filtering = 3 };
enum class TextureSampleType : std::uint32_t { not_used = 0, undefined = 1, float_ = 2, unfilterable_float = 3 };
enum class TextureViewDimension : std::uint32_t { undefined = 0, d2 = 2 };
enum class StorageTextureAccess : std::uint32_t { not_used = 0 };

struct BufferBindingLayout {
  const ChainedStruct* next = nullptr;
  BufferBindingType type = BufferBindingType::not_used;
  std::uint32_t has_dynamic_offset = 0;
  std::uint64_t min_binding_size = 0;
};

struct SamplerBindingLayout {
  const ChainedStruct* next = nullptr;
  SamplerBindingType type = SamplerBindingType::not_used;
};

struct TextureBindingLayout {
  const ChainedStruct* next = nullptr;
  TextureSampleType sample_type = TextureSampleType::not_used;
  TextureViewDimension view_dimension = TextureViewDimension::undefined;
  std::uint32_t multisampled = 0;
};

struct StorageTextureBindingLayout {
  const ChainedStruct* next = nullptr;
  StorageTextureAccess access = StorageTextureAccess::not_used;
  TextureFormat format = TextureFormat::undefined;
  TextureViewDimension view_dimension = TextureViewDimension::undefined;
};

// One entry describes one binding, so exactly one of the four layouts below may be moved off
// `not_used`. `visibility` has to name the shader stages that read it, because 0 makes it visible
// to none.
struct BindGroupLayoutEntry {
  const ChainedStruct* next = nullptr;
  std::uint32_t binding = 0;
  std::uint64_t visibility = 0;
  std::uint32_t binding_array_size = 0;
  BufferBindingLayout buffer;
  SamplerBindingLayout sampler;
  TextureBindingLayout texture;
  StorageTextureBindingLayout storage_texture;
};

struct BindGroupLayoutDescriptor {
  const ChainedStruct* next = nullptr;
  StringView label;
  std::size_t entry_count = 0;
  const BindGroupLayoutEntry* entries = nullptr;
};

// Binds from `offset` to the end of the buffer: a 24-byte buffer at offset 0 gives a 24-byte
// binding.
inline constexpr std::uint64_t kWholeSize = UINT64_MAX;

// Set one of `buffer`, `sampler` or `texture_view`, matching the kind that the layout declares for
// this `binding`. Offset and size matter for buffers only.
struct BindGroupEntry {
  const ChainedStruct* next = nullptr;
  std::uint32_t binding = 0;
  Buffer buffer = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t size = kWholeSize;
  Sampler sampler = nullptr;
  TextureView texture_view = nullptr;
};

struct BindGroupDescriptor {
  const ChainedStruct* next = nullptr;
  StringView label;
  BindGroupLayout layout = nullptr;
  std::size_t entry_count = 0;
  const BindGroupEntry* entries = nullptr;
};

struct PipelineLayoutDescriptor {
  const ChainedStruct* next = nullptr;
  StringView label;
  std::size_t bind_group_layout_count = 0;
  const BindGroupLayout* bind_group_layouts = nullptr;
  std::uint32_t immediate_size = 0;
};

// Carries the WGSL text for a ShaderModuleDescriptor, whose `next` has to point at `chain`. The
// descriptor alone holds no code, and both structs must outlive the create call.
struct ShaderSourceWgsl {
  ChainedStruct chain{nullptr, stype::kShaderSourceWgsl};
  StringView code;
};

struct ShaderModuleDescriptor {
  const ChainedStruct* next = nullptr;
  StringView label;
};

enum class CompilationMessageType : std::uint32_t { error = 1, warning = 2, info = 3 };

// Line and position count from 1, with 0 when the message belongs to no particular place. The text
// is the library's, so copy it inside the callback.
struct CompilationMessage {
  const ChainedStruct* next = nullptr;
  StringView message;
  CompilationMessageType type = CompilationMessageType::info;
  std::uint64_t line_num = 0;
  std::uint64_t line_pos = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct CompilationInfo {
  const ChainedStruct* next = nullptr;
  std::size_t message_count = 0;
  const CompilationMessage* messages = nullptr;
};

// Declared but not defined, because the player only passes null pointers to them with a count of
// 0.
struct ConstantEntry;
struct VertexBufferLayout;

struct VertexState {
  const ChainedStruct* next = nullptr;
  ShaderModule module = nullptr;
  StringView entry_point;
  std::size_t constant_count = 0;
  const ConstantEntry* constants = nullptr;
  // With no vertex buffers the vertex shader has to work out its positions itself, for instance
  // from the vertex index.
  std::size_t buffer_count = 0;
  const VertexBufferLayout* buffers = nullptr;
};

enum class PrimitiveTopology : std::uint32_t { triangle_list = 4 };
enum class IndexFormat : std::uint32_t { undefined = 0 };
enum class FrontFace : std::uint32_t { ccw = 1 };
enum class CullMode : std::uint32_t { none = 1 };

struct PrimitiveState {
  const ChainedStruct* next = nullptr;
  PrimitiveTopology topology = PrimitiveTopology::triangle_list;
  IndexFormat strip_index_format = IndexFormat::undefined;
  FrontFace front_face = FrontFace::ccw;
  CullMode cull_mode = CullMode::none;
  std::uint32_t unclipped_depth = 0;
};

struct MultisampleState {
  const ChainedStruct* next = nullptr;
  // Has to equal the sample count of the attachments that the pipeline draws to. A zeroed struct
  // would be invalid here.
  std::uint32_t count = 1;
  std::uint32_t mask = 0xFFFFFFFFu;
  std::uint32_t alpha_to_coverage_enabled = 0;
};

enum class BlendOperation : std::uint32_t { add = 1 };
enum class BlendFactor : std::uint32_t { zero = 1, one = 2, one_minus_src_alpha = 6 };

struct BlendComponent {
  BlendOperation operation = BlendOperation::add;
  BlendFactor src_factor = BlendFactor::one;
  BlendFactor dst_factor = BlendFactor::zero;
};

struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
};

// One bit per channel: red 1, green 2, blue 4, alpha 8.
inline constexpr std::uint64_t kColorWriteMaskAll = 0xF;

struct ColorTargetState {
  const ChainedStruct* next = nullptr;
  TextureFormat format = TextureFormat::undefined;
  // Null turns blending off, so the shader's output replaces what was there.
  const BlendState* blend = nullptr;
  std::uint64_t write_mask = kColorWriteMaskAll;
};

struct FragmentState {
  const ChainedStruct* next = nullptr;
  ShaderModule module = nullptr;
  StringView entry_point;
  std::size_t constant_count = 0;
  const ConstantEntry* constants = nullptr;
  std::size_t target_count = 0;
  const ColorTargetState* targets = nullptr;
};

struct DepthStencilState;

// `vertex` is embedded but `fragment` is a pointer, so the FragmentState, its targets and their
// blend states all have to live until the pipeline has been created.
struct RenderPipelineDescriptor {
  const ChainedStruct* next = nullptr;
  StringView label;
  PipelineLayout layout = nullptr;
  VertexState vertex;
  PrimitiveState primitive;
  const DepthStencilState* depth_stencil = nullptr;
  MultisampleState multisample;
  const FragmentState* fragment = nullptr;
};

struct CommandEncoderDescriptor {
  const ChainedStruct* next = nullptr;
  StringView label;
};

// `load` keeps what earlier passes drew and `clear` starts from `clear_value`, so a later pass
// over the same picture has to use `load`.
enum class LoadOp : std::uint32_t { undefined = 0, load = 1, clear = 2 };
enum class StoreOp : std::uint32_t { undefined = 0, store = 1, discard = 2 };

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
};

struct RenderPassColorAttachment {
  const ChainedStruct* next = nullptr;
  TextureView view = nullptr;
  std::uint32_t depth_slice = kDepthSliceUndefined;
  TextureView resolve_target = nullptr;
  LoadOp load_op = LoadOp::clear;
  StoreOp store_op = StoreOp::store;
  Color clear_value;
};

struct RenderPassDescriptor {
  const ChainedStruct* next = nullptr;
  StringView label;
  std::size_t color_attachment_count = 0;
  const RenderPassColorAttachment* color_attachments = nullptr;
  // These three stay untyped and null because the player has no use for them, yet they have to be
  // here to keep the struct's size.
  const void* depth_stencil_attachment = nullptr;
  void* occlusion_query_set = nullptr;
  const void* timestamp_writes = nullptr;
};

enum class TextureAspect : std::uint32_t { all = 1 };

// The copy structs have no `next` in the C API, so adding one for symmetry would shift the fields.
struct TexelCopyTextureInfo {
  Texture texture = nullptr;
  std::uint32_t mip_level = 0;
  Origin3D origin;
  TextureAspect aspect = TextureAspect::all;
};

struct TexelCopyBufferLayout {
  std::uint64_t offset = 0;
  // Copies between a buffer and a texture through an encoder need a multiple of 256. A row of 1366
  // RGBA8 pixels is 5464 bytes and is padded to 5632; queue writes have no such rule.
  std::uint32_t bytes_per_row = 0;
  std::uint32_t rows_per_image = 0;
};

struct TexelCopyBufferInfo {
  TexelCopyBufferLayout layout;
  Buffer buffer = nullptr;
};

// Callback signatures.
using RequestAdapterCallback = void (*)(std::uint32_t status, Adapter adapter, StringView message, void*, void*);
using RequestDeviceCallback = void (*)(std::uint32_t status, Device device, StringView message, void*, void*);
using CompilationInfoCallback = void (*)(std::uint32_t status, const CompilationInfo* info, void*, void*);
using BufferMapCallback = void (*)(std::uint32_t status, StringView message, void*, void*);
using PopErrorScopeCallback = void (*)(std::uint32_t status, ErrorType type, StringView message, void*, void*);
using UncapturedErrorCallback = void (*)(const Device* device, ErrorType type, StringView message, void*, void*);
using DeviceLostCallback = void (*)(const Device* device, std::uint32_t reason, StringView message, void*, void*);

}  // namespace korvel_player::gpu::wgpu
