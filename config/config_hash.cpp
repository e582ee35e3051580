/*
 * Reduces the parts of a GameConfig listed here to one 32-bit hash. overlay_codegen_config_hash
 * feeds a single ConfigHash in a fixed sequence: plain address lists through words, structured
 * sites through records, single values directly. Both helpers sort copies, so the config stays
 * untouched and the order of differing entries in the file does not matter. The sequence, the
 * names and the sort keys are all part of the result: changing one changes the hash of unchanged
 * configs.
 */
#include "config/config_hash.h"

#include <algorithm>
#include <tuple>

namespace VelkarionV4 {

// Treats the list as a set: {8, 4, 8} is mixed as the count 2, then 4 and 8. The name and count
// mark where a list begins and how long it is, so a value moved to the neighbouring list gives
// different input.
void ConfigHash::words(std::string_view name, std::vector<uint32_t> list) {
  tag(name);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  count(list.size());
  for (uint32_t v : list) u32(v);
}

namespace {

// Drops the top three address bits, so 0x80010000 and 0x00010000 are mixed as the same address.
// Only the records that apply it below are treated so; the others mix addresses as written.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

// Tag, then a sorted copy of the records (the key decides the order, equal
// keys keep file order): the count and each record's fields.
template <typename T, typename Key, typename Mix>
void records(ConfigHash& h, std::string_view name, std::vector<T> list, Key key, Mix mix) {
  // Unlike words, this keeps duplicates, and each one counts.
  h.tag(name);
  std::stable_sort(list.begin(), list.end(),
                   [&](const T& a, const T& b) { return key(a) < key(b); });
  h.count(list.size());
  for (const T& r : list) mix(r);
}

}  // namespace

uint32_t overlay_codegen_config_hash(const GameConfig& c) {
  ConfigHash h;
  h.words("sprite_tag_funcs", c.sprite_tag_funcs);
  h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
  // A list tested for empty adds nothing at all when it is empty, not even its tag, whereas an
  // unconditional one still adds its name and a zero count. Adding or removing such a test changes
  // the hash of configs that leave the list empty.
  if (!c.masked_reject.empty()) {
    records(h, "cull_masked_reject", c.masked_reject,
            [](const WidescreenMaskedRejectSite& r) { return r.address & kPhysMask; },
            [&](const WidescreenMaskedRejectSite& r) {
              h.u32(r.address & kPhysMask);
              h.u32(r.expected);
              h.u32(r.reject_mask);
            });
  }
  if (!c.mod_instruction_sites.empty()) h.words("mod_instruction_sites", c.mod_instruction_sites);
  h.words("cull_bias", c.bias_sites);
  if (!c.bias_lower_sites.empty()) h.words("cull_bias_lower", c.bias_lower_sites);
  h.words("cull_range", c.range_sites);
  h.words("cull_a1", c.a1_sites);
  h.words("cull_screen_x", c.screen_x_sites);
  h.words("cull_slti", c.slti_sites);
  h.words("cull_slti_lower", c.slti_lower_sites);
  h.words("cull_bltz", c.bltz_sites);
  h.words("cull_negsub", c.negsub_sites);
  h.words("cull_vxrange", c.vxrange_sites);
  h.words("cull_depth", c.depth_sites);
  h.words("cull_plane_nx", c.plane_nx_sites);
  h.words("cull_xclip_load", c.xclip_load_sites);
  h.words("cull_nclip_keep", c.nclip_keep_sites);
  h.words("cull_nclip_exact", c.nclip_exact_sites);
  h.words("cull_branch_keep", c.branch_keep_sites);
  h.words("cull_w_imms", c.screen_w_imms);
  h.words("cull_h_imms", c.screen_h_imms);
  h.words("backdrop_x", c.backdrop_x_sites);
  h.words("backdrop_unsquash", c.backdrop_unsquash_funcs);
  if (!c.bgez_sites.empty()) h.words("cull_bgez", c.bgez_sites);
  if (!c.clip_edge_x_load_sites.empty()) {
    h.words("cull_clip_edge_x_load", c.clip_edge_x_load_sites);
    uint32_t width = c.clip_edge_width;
    // Mixes the width in effect, not the raw setting. With 0 configured and screen_w_imms {368,
    // 320} it is 368: words sorted only its own copy, so front is still the first in config order.
    // Without any entry it is 320.
    if (width == 0) width = c.screen_w_imms.empty() ? 320u : c.screen_w_imms.front();
    h.u32(width);
  }
  if (!c.local_viewport_width_sites.empty()) {
    h.words("local_viewport_width", c.local_viewport_width_sites);
  }
  h.tag("flags");
  h.flag(c.auto_screen_x);
  h.flag(c.auto_backdrop);
  h.u32(c.bg2d.init_func);
  h.u32(c.guard_pixels);
  h.u32(c.activation_guard_pixels);

  records(h, "signed_x_bounds", c.signed_x_bound,
          [](const WidescreenSignedBoundSite& r) { return std::tuple(r.address, r.expected); },
          [&](const WidescreenSignedBoundSite& r) {
            h.u32(r.address);
            h.u32(r.expected);
          });
  records(h, "cull_keep", c.cull_keep,
          [](const WidescreenCullKeepSite& r) { return std::tuple(r.address, r.expected, r.result); },
          [&](const WidescreenCullKeepSite& r) {
            h.u32(r.address);
            h.u32(r.expected);
            h.u32(r.result);
          });
  if (!c.cull_scale.empty()) {
    // Only the address is the key, so two records at one address stay in file order, and swapping
    // them changes what is mixed.
    records(h, "cull_scale", c.cull_scale, [](const WidescreenCullScaleSite& r) { return r.address; },
            [&](const WidescreenCullScaleSite& r) {
              h.u32(r.address);
              h.u32(r.expected);
              h.u32(r.operand);
              h.u32(static_cast<uint32_t>(r.half_extent));
            });
  }
  records(h, "cull_angle", c.cull_angle,
          [](const WidescreenAngleSite& r) { return std::tuple(r.address, r.expected); },
          [&](const WidescreenAngleSite& r) {
            h.u32(r.address);
            h.u32(r.expected);
          });
  const WidescreenAspectCone& a = c.aspect_cone;
  records(h, "aspect_cone", a.sites,
          [](const WidescreenAspectConeSite& r) { return std::tuple(r.address, r.expected); },
          [&](const WidescreenAspectConeSite& r) {
            h.u32(r.address);
            h.u32(r.expected);
            h.u32(r.cosine_threshold);
            h.u32(r.object_reg);
            h.u32(r.x_reg);
            h.u32(r.z_reg);
            h.u32(r.y_reg);
            h.flag(r.queue_guard);
          });
  // Cone settings are mixed even when there are no sites. They carry no names, so their position
  // alone tells them apart.
  for (uint32_t v : {a.forward_addr, a.object_type_offset, a.object_reg, a.x_reg, a.z_reg, a.y_reg,
                     a.hysteresis_pixels, a.queue_reserve}) {
    h.u32(v);
  }
  // The three queue lists are not sorted, so the position of an entry counts.
  for (uint32_t v : a.queue_count_addrs) h.u32(v);
  for (uint32_t v : a.queue_capacities) h.u32(v);
  for (uint32_t v : a.queue_type_masks) h.u32(v);

  records(h, "instruction_patches", c.patches,
          [](const RecompilerPatch& p) {
            // The key uses the masked address, as the mixing does; otherwise two spellings of one
            // address could sort differently and give another hash.
            return std::tuple(p.address & kPhysMask, p.expected, p.replacement);
          },
          [&](const RecompilerPatch& p) {
            h.u32(p.address & kPhysMask);
            h.u32(p.expected);
            h.u32(p.replacement);
          });

  h.tag("load_charge_batch");
  h.flag(c.load_charge_batch);
  // Sorted by hand instead of through words because duplicates stay: {8, 4, 8} is mixed as the
  // count 3, then 4, 8, 8. The tag comes before the flag, so the list needs no name of its own.
  std::vector<uint32_t> batch = c.load_charge_batch_funcs;
  std::sort(batch.begin(), batch.end());
  h.count(batch.size());
  for (uint32_t v : batch) h.u32(v);
  return h.state;
}

}  // namespace VelkarionV4
