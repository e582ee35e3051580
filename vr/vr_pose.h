// Head pose conversions from OpenXR's conventions (unit quaternion x, y, z,
// w; positions in metres; right-handed with y up and -z forward; a field of
// view as four angles) into the guest's (y down, z forward; 4.12 rotation;
// 16.16 projection): a render view for a pass, or a plain transform.
#pragma once

#include "renderpass/render_pass.h"

struct VrQuat {
  double x, y, z, w;
};
struct VrVec3 {
  double x, y, z;
};
struct VrFov {
  double angle_left, angle_right, angle_up, angle_down;  // radians
};
// A 3 x 3 rotation (row-major) and a translation in guest units.
struct VrTransform {
  double rotation[9];
  VrVec3 translation;
};

extern "C" {
// The view a render pass applies for the head pose relative to the reference
// pose: width 1..1024, height 1..512, scale 1..65536 guest units per metre.
// 1 with the view filled, 0 for any invalid input.
int vr_pose_to_view(const VrQuat* head_orientation, const VrVec3* head_position, const VrQuat* ref_orientation,
                    const VrVec3* ref_position, const VrFov* fov, int width, double scale, int height,
                    PSXModRenderView* out);
// The head pose relative to the reference pose in guest axes: 1 with both
// outputs filled, 0 for any invalid input.
int vr_pose_to_transform(const VrQuat* head_orientation, const VrVec3* head_position, const VrQuat* ref_orientation,
                         const VrVec3* ref_position, double rotation_out[9], VrVec3* translation_out, double scale);
}
