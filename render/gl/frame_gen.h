// Frame generation's pure computation: the pacing maths (how many frames to
// generate between two guest frames, when each is due, at which phase it
// stands, the breaker, cost estimator, pace note and ceiling), the camera
// fit between two captured frames, the placement of every vertex at an
// intermediate phase, and the matching of two-dimensional interface pieces.
// No GL, no globals: every time is an argument (seconds as doubles or
// monotonic nanoseconds), so all of it is tested in isolation.
#pragma once

#include <cstdint>

// ---- Pacing -----------------------------------------------------------------

// Display slots per guest frame of dt seconds on a display of refresh_hz;
// 0 when either is not positive.
int fg_slots(double dt, double refresh_hz);
// slots / dt, or refresh_hz unchanged when either argument is not positive.
double fg_plan_hz(double dt, double refresh_hz);
// Frames to generate in one guest frame interval (0 or more). gen_cost 0
// means no estimate yet.
int fg_plan(int ceiling, double dt, double plan_hz, double real_cost, double gen_cost, double budget_fraction);
// Seconds between two presented frames.
double fg_step_s(int n, double dt, double refresh_hz);
// The next due time: keeps the schedule's phase while on time, else restarts
// from now. due 0 means no schedule.
uint64_t fg_next_due(uint64_t due, uint64_t now, uint64_t step);
// Phase of the guest interval at which a frame presented one step from now
// stands, in (0, 0.985); 0 when the next real frame is due.
double fg_clock_phase(uint64_t elapsed, uint64_t step, uint64_t flip);

// Circuit breaker: stops generation for a growing back-off after trouble.
struct FgBreaker {
  double open_at;  // generation allowed again from here
  double backoff;  // back-off of the last trip
  double last;     // open_at of the last trip
  double base, max, window;
  uint32_t trips;
  const char* reason;
};
void fg_breaker_init(FgBreaker* b, double base, double max, double window);
double fg_breaker_trip(FgBreaker* b, const char* reason, double now);
int fg_breaker_open(const FgBreaker* b, double now);

// What one generated frame costs, with probing while it says none fits.
struct FgCostEstimator {
  double ema;  // seconds; 0 = no estimate
  uint32_t samples;
  uint32_t cold_skipped;
  uint32_t probes;
  int32_t cold_left;
  int32_t probing;
  double over_since;  // -1: not over budget
  double probe_t0;
  double interval, base_interval, max_interval;
  int32_t clamp_jumps;  // limit a sample to 4 x the estimate before blending
};
void fg_cost_init(FgCostEstimator* e, double base_interval, double max_interval);
void fg_cost_cold(FgCostEstimator* e, int n);
void fg_cost_add(FgCostEstimator* e, double sample, double budget);
double fg_cost_estimate(FgCostEstimator* e, double now, double budget);

// Cap on generated frames per guest frame: drops at a trip, recovers a step
// at a time.
struct FgCeiling {
  int32_t cur;
  int32_t max;
  double last;
  double step;
};
void fg_ceiling_init(FgCeiling* c, int max, double step);
void fg_ceiling_trip(FgCeiling* c, int n, double now);
int fg_ceiling_get(FgCeiling* c, double now);

// When the next guest frame boundary is expected.
struct FgPaceNote {
  double expected;
  int32_t started;
};
// 1 when the boundary at now came late.
int fg_pace_note(FgPaceNote* p, double now, double interval, double tolerance);

// ---- Camera fit -------------------------------------------------------------

// One recorded triangle.
struct FgPrim {
  uint32_t id;        // index of the recorded draw it came from
  uint32_t draw_key;  // hash of the draw area seeded with the draw's content
  uint32_t view_key;  // hash of the draw area alone: one view per area
  float area[4];      // draw area x0, y0, x1, y1 relative to the display (inclusive)
  uint32_t vkey[3];   // identity of each vertex's source, 0 none
  float sx[3], sy[3];  // screen positions relative to the display origin
  float pos[3][3];     // view-space x, y, z of each vertex
  float scale[3];      // projection-plane distance of each vertex
};
static_assert(sizeof(FgPrim) == 112, "FgPrim is 28 words");

struct FgPrimList {
  FgPrim* items;
  uint32_t count;
  uint32_t capacity;
};

struct FgCamConfig {
  uint32_t iterations;
  float tolerance;          // inlier tolerance in screen pixels
  float min_inlier_frac;
  uint32_t min_count;       // least pairs, inliers, and triangles of a significant view
  float max_turn;           // radians
  float max_move;           // fraction of the view's median depth
  float object_tolerance;   // fraction of a vertex's depth
  uint32_t partial;         // accept a fit where only some views succeeded
  uint32_t small_views;     // keep views under 15 % of the largest still
};

struct FgCamView {
  uint32_t view_key;
  uint32_t vertices;
  uint32_t pairs;
  uint32_t inliers;
  uint32_t ok;
  float area[4];
  double q[4];  // unit quaternion w, x, y, z (w >= 0)
  double t[3];
  const char* reason;
};

struct FgCamFit {
  int32_t ok;
  int32_t small_views;
  const char* reason;
  uint32_t view_count;
  uint32_t tri_count;
  uint32_t n_camera, n_object, n_neighbour, n_unchanged;
  uint32_t clamped;
  uint32_t guessed;
  FgCamView views[4];
};

enum : uint8_t { kFgUnchanged = 0, kFgCamera = 1, kFgObject = 2, kFgNeighbour = 3 };

struct FgCamVert {
  uint8_t cls;
  int8_t view;
  uint8_t paired;
  float other[3];  // class 2: position in the first list's frame
};
static_assert(sizeof(FgCamVert) == 16, "three vertex entries are 48 bytes a triangle");

// One gathered vertex source.
struct FgSrc {
  uint32_t key;
  float x, y, z;
  float scale;
};

void fg_prims_reset(FgPrimList* list);
void fg_prims_free(FgPrimList* list);
int fg_prims_add(FgPrimList* list, const FgPrim* tri);

// FNV-1a (prime 16777619) over n 32-bit words, each least significant byte
// first, from seed.
uint32_t fg_hash(uint32_t seed, const uint32_t* words, uint32_t n);

void fg_cam_defaults(FgCamConfig* config);
// Fits the camera motion from list a's frame to list b's; writes the whole
// fit and 3 x b->count vertex entries. 1 when the fit is usable.
int fg_cam_fit(const FgPrimList* a, const FgPrimList* b, const FgCamConfig* config, FgCamFit* fit, FgCamVert* verts);

// Distinct sources of one view, sorted; out holds at least 3 x count.
uint32_t gather(const FgPrimList* list, uint32_t view_key, FgSrc* out);
int src_cmp(const FgSrc* a, const FgSrc* b);
// Rigid motion mapping the chosen a points onto the b points (3 floats each):
// out = quaternion w, x, y, z and translation x, y, z. 1, or 0 on failure.
int fit_rigid(const float* a, const float* b, const uint32_t* idx, uint32_t n, double out[7]);

// ---- Vertex placement -------------------------------------------------------

// Positions of every vertex of prims at alpha (0 = first list's frame,
// 1 = second's) into xs, ys (3 per triangle); margins (4 views x left, top,
// right, bottom) when not null. Writes the fit's clamped and guessed counts.
// Without scratch memory the neighbour and seam steps are skipped (their
// vertices keep a zero displacement) and the rest still runs.
void fg_cam_place(const FgPrimList* prims, FgCamFit* fit, const FgCamVert* verts, float* xs, float* ys,
                  float* margins, double alpha);
// A test seam, the one piece of state here: the next n placements find no
// scratch memory (0 none).
void fg_place_fail_scratch_for_tests(int n);

// The pixel positions of one placed triangle (display-relative positions
// plus the display origin, rounded to nearest); whole is 1 when they were
// whole numbers already. 0 when any coordinate is not a number or lies
// beyond what a surface position can hold: the triangle is dropped.
int fg_round_positions(const float xs[3], const float ys[3], int origin_x, int origin_y, int out_x[3], int out_y[3],
                       double exact_x[3], double exact_y[3], int* whole);

// Moves a's two-dimensional triangles towards their partners in b by t.
void fg_hud_lerp(double t, float tol, const FgPrimList* a, const FgPrimList* b, float* xs, float* ys);
// Flags the small two-dimensional triangles of a that moved against b.
void fg_hud_match(const FgPrimList* a, const FgPrimList* b, uint8_t* flags, float tol);

// The motion of view k at phase t in the second list's view space: X maps to
// M X + T (t = 1 unchanged, t = 0 the first list's position). 1, or 0 for a
// missing fit or view.
int fg_view_affine(const FgCamFit* fit, int view, float M[9], float T[3], double t);
// 1 when triangle i of prims moves by itself, not only with the camera.
int fg_moves_alone(const FgPrimList* prims, const FgCamFit* fit, const FgCamVert* verts, uint32_t i);
