#include "tools/recompiler/recompiler.h"
#include "tools/recompiler/bios_module.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <set>

#include "core/loop_shape.h"
#include "support/crc32.h"
#include "support/sha256.h"
#include "tools/recompiler/mips.h"
#include "tools/recompiler/split.h"

namespace recomp {
namespace {

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  const int n = std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  if (n < 0 || size_t(n) < sizeof buf) return buf;
  std::string big(size_t(n) + 1, '\0');
  va_start(ap, f);
  std::vsnprintf(big.data(), big.size(), f, ap);
  va_end(ap);
  big.resize(size_t(n));
  return big;
}

uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

enum class Flavour { Game, Bios, Overlay, StaticOverlay };

// Bytes that code at physical [phys_lo, phys_lo + size) is decoded from.
struct Window {
  uint32_t phys_lo;
  uint32_t size;
  const uint8_t* data;
};

struct CodeSpace {
  std::vector<Window> windows;  // searched in order
  bool word_at(uint32_t addr, uint32_t* w) const {
    if (addr & 3) return false;
    const uint32_t p = addr & 0x1FFFFFFFu;
    for (const Window& win : windows) {
      const uint32_t off = p - win.phys_lo;
      if (p >= win.phys_lo && off < win.size && win.size - off >= 4) {
        *w = rd32(win.data + off);
        return true;
      }
    }
    return false;
  }
  bool contains(uint32_t addr) const {
    uint32_t w;
    return word_at(addr, &w);
  }
};

struct Function {
  uint32_t entry = 0;
  std::set<uint32_t> normal;       // instructions reached as block code
  std::set<uint32_t> slots;        // delay-slot instructions
  std::set<uint32_t> labels;       // resume labels (block starts besides the entry)
  std::set<uint32_t> branched;     // labels reached as branch or jump targets or not-taken continuations
  std::set<uint32_t> secondary;    // entries in its middle (game code: reached through entry stubs)
  std::set<uint32_t> unsupported;  // left to the interpreter when reached (a transfer in a delay slot)
  uint32_t lo = 0, hi = 0;         // code range [lo, hi)
  uint32_t range_index = 0;
  bool stub = false;               // report stub: no code at the entry
};

// The program: every function entry and its traversed body.
struct Program {
  const CodeSpace* code = nullptr;
  std::set<uint32_t> entries;
  std::map<uint32_t, Function> funcs;
  std::set<uint32_t> call_targets;  // discovered while traversing
  std::set<uint32_t> data_roots;    // code addresses stored in data (jump tables, pointers)
  bool multi_entry = false;         // calls into a function's middle become its secondary entries
  std::map<uint32_t, uint32_t> secondary_owner;  // secondary entry -> the function it lies in
  std::set<uint32_t> roots;         // entries given from outside (never secondary)
  std::set<uint32_t> demoted;       // call targets taken as secondary entries

  // The function a stored code address belongs to: the nearest entry below.
  uint32_t owner_of(uint32_t a) const {
    auto it = entries.upper_bound(a);
    if (it == entries.begin()) return 0;
    return *std::prev(it);
  }

  bool local_ok(const Function& f, uint32_t t) const {
    if (t & 3) return false;
    if (!code->contains(t)) return false;
    return t == f.entry || entries.count(t) == 0;
  }

  void traverse(Function& f) {
    f.normal.clear();
    f.slots.clear();
    f.labels.clear();
    f.branched.clear();
    f.secondary.clear();
    f.unsupported.clear();
    std::deque<uint32_t> work{f.entry};
    auto add_label = [&](uint32_t t) {
      if (local_ok(f, t)) {
        f.labels.insert(t);
        work.push_back(t);
      }
    };
    auto add_branched = [&](uint32_t t) {
      if (local_ok(f, t)) f.branched.insert(t);
      add_label(t);
    };
    for (uint32_t v : data_roots) {
      if (v != f.entry && owner_of(v) == f.entry) add_label(v);
    }
    while (!work.empty()) {
      const uint32_t a = work.front();
      work.pop_front();
      if (f.normal.count(a)) continue;
      uint32_t w;
      if (!code->word_at(a, &w)) continue;
      f.normal.insert(a);
      const Kind k = classify(w);
      const Insn in{w};
      if (k == Kind::Plain) {
        if (local_ok(f, a + 4)) work.push_back(a + 4);
        continue;
      }
      if (k == Kind::Break || k == Kind::Trap) continue;
      // A control transfer: its delay slot must not be another one (the
      // interpreter refuses that pair).
      uint32_t sw;
      if (!code->word_at(a + 4, &sw) || is_control_transfer(sw)) {
        f.unsupported.insert(a);
        continue;
      }
      f.slots.insert(a + 4);
      switch (k) {
        case Kind::Branch:
          add_branched(in.btarget(a));
          add_branched(a + 8);
          break;
        case Kind::BranchLink:
          call_targets.insert(in.btarget(a));
          add_label(a + 8);
          break;
        case Kind::Jump: {
          const uint32_t t = in.jtarget(a);
          add_branched(t);
          break;
        }
        case Kind::Call:
          call_targets.insert(in.jtarget(a));
          add_label(a + 8);
          break;
        case Kind::CallReg:
          add_label(a + 8);
          break;
        default:
          break;
      }
    }
    // The entry is a label only when something branches back to it.
    f.lo = f.entry;
    f.hi = f.entry + 4;
    for (uint32_t a : f.normal) {
      f.lo = std::min(f.lo, a);
      f.hi = std::max(f.hi, a + 4);
    }
    for (uint32_t a : f.slots) f.hi = std::max(f.hi, a + 4);
  }

  // Whether f runs into t from the instruction before it and also branches
  // to it: t is a loop head or a join inside f's body. A target reached only
  // by running off the end of another function's code, or only as a branch
  // target (a tail call), is a function of its own.
  bool in_middle(const Function& f, uint32_t t) const {
    if (f.stub || f.entry == t || !f.branched.count(t)) return false;
    uint32_t w = 0, bw = 0;
    code->word_at(t - 4, &w);
    const bool plain = f.normal.count(t - 4) && !f.slots.count(t - 4) && !f.unsupported.count(t - 4) &&
                       classify(w) == Kind::Plain;
    const bool not_taken = f.slots.count(t - 4) && code->word_at(t - 8, &bw) && f.normal.count(t - 8) &&
                           classify(bw) == Kind::Branch;
    return plain || not_taken;
  }

  uint32_t middle_of(uint32_t t) const {
    for (const auto& [e, f] : funcs) {
      if (in_middle(f, t)) return e;
    }
    return 0;
  }

  // Finds every function from the given entries: call targets become
  // entries, and an entry splits the functions that flow into it, so the
  // bodies are traversed again until the set of entries settles. With
  // multi_entry, a call target in the middle of the function below it then
  // becomes a secondary entry of that function instead.
  void discover(const std::vector<uint32_t>& new_roots, bool follow_calls) {
    for (uint32_t r : new_roots) {
      entries.insert(r);
      roots.insert(r);
    }
    for (int round = 0;; ++round) {
      const size_t before = entries.size();
      call_targets.clear();
      funcs.clear();
      for (uint32_t e : entries) {
        Function& f = funcs[e];
        f.entry = e;
        if (!code->contains(e)) {
          f.stub = true;
          continue;
        }
        traverse(f);
      }
      secondary_owner.clear();
      if (follow_calls) {
        for (uint32_t t : call_targets) {
          if ((t & 3) != 0 || !code->contains(t) || entries.count(t)) continue;
          const uint32_t owner = demoted.count(t) ? middle_of(t) : 0;
          if (owner != 0) {
            secondary_owner[t] = owner;
            funcs[owner].secondary.insert(t);
          } else {
            demoted.erase(t);
            entries.insert(t);
          }
        }
      }
      if (entries.size() != before) continue;
      if (!multi_entry || !follow_calls || round > 64) break;
      // Settled: try each call target that is an entry of its own as a
      // secondary entry of the function below it.
      bool changed = false;
      const std::set<uint32_t> current = entries;
      for (uint32_t t : current) {
        if (roots.count(t) || !call_targets.count(t)) continue;
        auto below = entries.lower_bound(t);
        if (below == entries.begin()) continue;
        Function f;
        f.entry = *std::prev(below);
        if (!code->contains(f.entry)) continue;
        entries.erase(t);
        traverse(f);
        if (in_middle(f, t)) {
          demoted.insert(t);
          changed = true;
        } else {
          entries.insert(t);
        }
      }
      if (!changed) break;
    }
  }
};

// ---------------------------------------------------------------------------
// Emission
// ---------------------------------------------------------------------------

// What the emitter knows statically about the load-latency scoreboard.
struct Board {
  static constexpr int kUnknown = -1;
  static constexpr int kNone = 32;     // no load pending; the next retire writes slot 32
  static constexpr int kSettled = 33;  // no load pending and slot 32 already retired
  int pend = kUnknown;
  uint32_t zero = 0;  // slots whose countdown is known to be 0
  void reset() {
    pend = kUnknown;
    zero = 0;
  }
};

// The scoreboard as a fast body knows it. The body runs only when the
// context's absorb slot, pending register and pending latency equal the
// block's guess (its guard checks them at the block start), so every slot
// index is a constant: a countdown is a known value, or a local copy (lcN_)
// of the context's byte, or still only in the context.
struct FastBoard {
  enum Kind : uint8_t { InCtx, Local, Const };
  int a = 0;                 // absorb_index
  int p = Board::kNone;      // pending_load_reg
  uint32_t t = 0;            // pending_load_latency
  int l = -1;                // last_retired_load (-1: not written by the body)
  int a_ctx = 0, p_ctx = Board::kNone, l_ctx = -1;  // what the context holds
  uint32_t t_ctx = 0;
  Kind kind[33] = {};
  uint8_t val[33] = {};
  bool dirty[33] = {};
  // The countdown the context is known to hold (mem_known): a slot whose
  // board value comes back to it is clean again, and its write-back (a
  // load's countdown run down to the 0 it started from, each round of a
  // loop) is left out.
  bool mem_known[33] = {};
  uint8_t mem_val[33] = {};
  uint32_t cycles = 0;       // charged statically, not yet added to bat_

  bool operator==(const FastBoard& o) const {
    return a == o.a && p == o.p && t == o.t && l == o.l && a_ctx == o.a_ctx && p_ctx == o.p_ctx &&
           l_ctx == o.l_ctx && t_ctx == o.t_ctx && cycles == o.cycles && std::memcmp(kind, o.kind, sizeof kind) == 0 &&
           std::memcmp(val, o.val, sizeof val) == 0 && std::memcmp(dirty, o.dirty, sizeof dirty) == 0;
  }
};

// The scoreboard state a fast body is specialised for.
struct BoardGuess {
  int a = 0;
  int p = Board::kNone;
  uint32_t t = 5;
  bool operator<(const BoardGuess& o) const {
    return a != o.a ? a < o.a : (p != o.p ? p < o.p : t < o.t);
  }
  bool operator==(const BoardGuess& o) const { return a == o.a && p == o.p && t == o.t; }
  bool operator!=(const BoardGuess& o) const { return !(*this == o); }
};

struct Emitter {
  using NameFn = std::string (*)(const Emitter&, uint32_t entry);
  using AddrFn = uint32_t (*)(const Emitter&, uint32_t addr);
  Emitter(Flavour f, const Program& p, const CodeSpace& c, NameFn n, AddrFn t, AddrFn k)
      : flavour(f), prog(p), code(c), fn_name(n), token_of(t), key_of(k) {}
  Flavour flavour;
  const Program& prog;
  const CodeSpace& code;
  // Names and tokens by flavour.
  std::string (*fn_name)(const Emitter&, uint32_t entry);
  uint32_t (*token_of)(const Emitter&, uint32_t addr);
  uint32_t (*key_of)(const Emitter&, uint32_t addr);
  // BIOS: ROM image physical range, where every instruction is fetched.
  uint32_t rom_phys_lo = 0, rom_size = 0;
  std::set<uint32_t> mod_entries, mod_insns;
  std::string out;
  Board sb;
  const Function* cur = nullptr;
  // The function being written: its name, where it starts in out, and the
  // functions of its warm stays (split_warm_stays), written before it.
  std::string cur_fn_name_, stay_fns_;
  size_t fn_begin_ = 0;
  uint32_t slot_branch = 0;  // the branch whose delay slot is being emitted (0 = none)

  // General registers live in locals (rN_) within a block: a register is
  // read from the context once, written back before anything that may look
  // at the context's registers (block exits, traps, system calls, mod hooks,
  // interrupt checks) and re-read after anything that may change them.
  uint32_t loaded_ = 0;  // registers whose local holds the current value
  uint32_t dirty_ = 0;   // registers whose local is newer than the context
  std::string pre_;      // loads the next line needs

  // Fast bodies (flavours that link the runtime's inline services): the
  // register locals the straightforward body holds at each of its entry
  // points (G_ labels), the guess per block start, and the scoreboard
  // states the fast bodies leave on each edge to a block start.
  bool fast_enabled = true;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> gstate_;  // addr -> (loaded, dirty)
  std::map<uint32_t, BoardGuess> guess_;
  struct FastEdge {
    uint32_t from, to;
    BoardGuess left;
    bool self;  // a block's transfer back to its own start
    uint32_t block;  // the start of the block the edge leaves
    bool fall;       // the block runs on into t without a transfer
  };
  std::vector<FastEdge> edges_;
  std::vector<uint32_t> fast_blocks_;
  // Registers a fast body reads before it writes them: loaded on its way
  // in, so a body branching to it keeps its own values in the locals
  // instead of reading back what it has just stored.
  std::map<uint32_t, uint32_t> live_in_;
  uint32_t lazy_ = 0;  // registers read from the context since it was cleared
  // Self loops without calls (they get a warm copy), and what the body
  // being emitted has shown of itself.
  std::set<uint32_t> warm_blocks_;
  bool warm_ = false, calls_ = false, self_loop_ = false, stores_ = false;
  // The body being emitted moves to or from the GTE or runs a command (it
  // calls the GTE's services, which may flush and wait), and the blocks
  // whose bodies do: such a block that loops to itself without any other
  // call gets a warm copy too, entered only after a round whose GTE
  // services all took their quiet path in line (rc_gq_), and is never a
  // stay (its services read the clock in memory).
  bool gte_ops_ = false;
  std::set<uint32_t> gte_blocks_;
  uint32_t cur_block_ = 0;
  mutable bool fast_failed_ = false;  // a fast body of the function being written found no way back
  // The scoreboard a body leaves on its edge back to itself (written back),
  // and the one a warm copy starts from when every way into it leaves that.
  FastBoard self_exit_;
  const FastBoard* warm_start_ = nullptr;
  FastBoard fb;
  // Rings: loops of a few blocks, each block's body chained to the next
  // one's by a transfer (no call, no way back to itself, no other way into
  // the ring's blocks from within it). Each ring block gets a warm copy;
  // a cold round from the ring's head that ran only fast bodies, found
  // every store plain and serviced nothing (st_ stays false) enters the
  // head's warm copy at the ring's closing edge. ring_next_: the block a
  // ring block goes on to; ring_head_: its ring's head; the scoreboards
  // the warm copies start from, and those the bodies leave on their ring
  // edge (warm and cold).
  std::map<uint32_t, uint32_t> ring_next_, ring_head_;
  std::map<uint32_t, FastBoard> ring_start_, ring_warm_exit_, ring_cold_exit_;
  std::map<uint32_t, bool> block_calls_;
  std::set<uint32_t> ring_loose_;  // heads whose warm copy starts from the guess alone
  uint64_t warm_zero_ = 0;  // the slots the self stay's warm copy being written started at 0
  // Registers across a ring's warm stay: the warm copies keep them in the
  // locals from one block to the next and write them back only on the ways
  // out of the stay (and before a device service). block_written_: the
  // registers each fast body writes before its transfer (from the last
  // emission); ring_dirty_: per ring block, the registers any block of its
  // ring writes (the locals that may be newer than the context anywhere in
  // the stay); ring_valid_: those and the registers the ring's blocks read,
  // which every way into the stay loads, so that the warm copies read none.
  // ring_wb_: the write-back a warm ring edge being written leaves to its
  // ways out.
  std::map<uint32_t, uint32_t> block_written_, ring_dirty_, ring_valid_;
  std::string ring_wb_;
  // Self loops with a warm copy that is not a bulk fill or copy: their warm
  // copy is a ring of one block (quiet checks counted in locals, registers
  // kept in the locals for the stay).
  std::set<uint32_t> self_stay_;
  // The ring and self-stay blocks whose warm stay holds exactly one store
  // instruction (see stay_store_count).
  std::set<uint32_t> one_store_stay_;

  // Self loops whose round is a word fill or copy (core/loop_shape), by
  // their first instruction: their warm copies hand settled rounds to the
  // bulk step (core/loop_bulk). bulk_rb_: the round being written noted its
  // cycles in rb_.
  struct BulkLoop {
    bool ok = false;
    uint32_t n = 0;  // words of the round, its delay slot included
    uint32_t w[kPsxLoopShapeMaxInsns] = {};
    PsxLoopShape shape{};
  };
  std::map<uint32_t, BulkLoop> bulk_loops_;
  bool bulk_rb_ = false;

  // The self loop at x whose branch is at a, read once: whether it is a
  // fill or copy, its words and its shape.
  const BulkLoop& bulk_read(uint32_t x, uint32_t a) {
    auto it = bulk_loops_.find(x);
    if (it != bulk_loops_.end()) return it->second;
    BulkLoop& l = bulk_loops_[x];
    l.n = (a + 8 - x) / 4;
    if (a >= x && l.n <= kPsxLoopShapeMaxInsns) {
      l.ok = true;
      for (uint32_t i = 0; i < l.n && l.ok; ++i) l.ok = code.word_at(x + 4 * i, &l.w[i]);
      l.ok = l.ok && psx_loop_shape_read(x, l.w, l.n, &l.shape);
    }
    return l;
  }
  bool bulk_loop(uint32_t x, uint32_t a) { return bulk_read(x, a).ok; }

  // The bulk step on a warm copy's edge back to itself (see fast_go): when
  // this round and the one before began with the countdowns the body holds
  // at zero, the round's cycles (rb_) are the settled round's.
  std::string bulk_code(uint32_t x, uint32_t a) {
    std::string zero;
    for (int k = 0; k <= 32; ++k) {
      if (fb.kind[k] == FastBoard::Local) zero += fmt("%slc%d_ == 0", zero.empty() ? "" : " && ", k);
    }
    if (zero.empty()) zero = "true";
    const BulkLoop& l = bulk_read(x, a);
    const uint32_t n = l.n;
    std::string words;
    for (uint32_t i = 0; i < n; ++i) words += fmt("%s0x%08Xu", i == 0 ? "" : ", ", l.w[i]);
    const PsxLoopShape& shape = l.shape;
    std::string reload;
    for (uint32_t r = 1; r < 32; ++r) {
      if (((shape.stepped | shape.temps) >> r) & 1u) reload += fmt("r%u_ = ctx->gpr[%u]; ", r, r);
    }
    return fmt("const bool z_ = %s; if (z_ && wz_) { static PsxLoopSite ls_ = {0x%08Xu, %uu, {%s}, 0, {}}; "
               "if (RC_LOOP_BULK(&ls_, rb_)) { %s} } wz_ = z_; ",
               zero.c_str(), x, n, words.c_str(), reload.c_str());
  }

  std::string wb_code() const {
    std::string s;
    for (uint32_t r = 1; r < 32; ++r) {
      if (dirty_ >> r & 1) s += fmt("ctx->gpr[%u] = r%u_; ", r, r);
    }
    return s;
  }
  // A GTE command's frame-generation note names its call site by the
  // return address in the context, so a changed r31 goes back before it.
  std::string ra_back() const { return (dirty_ >> 31 & 1) ? "ctx->gpr[31] = r31_; " : ""; }
  void line(const std::string& text) {
    out += pre_;
    pre_.clear();
    out += text.find("RC_WB_HERE ") == std::string::npos ? text : replace_all(text, "RC_WB_HERE ", wb_code());
    out += '\n';
  }
  // Writes back every changed register (the code that follows runs with the
  // context current).
  void sync() {
    if (dirty_ != 0) line("    " + wb_code());
    dirty_ = 0;
  }
  // After a call that may change the context's registers.
  void invalidate() {
    loaded_ = 0;
    dirty_ = 0;
  }
  std::string reg(uint32_t r) {
    if (r == 0) return "0u";
    if (!(loaded_ >> r & 1)) {
      pre_ += fmt("    r%u_ = ctx->gpr[%u];\n", r, r);
      loaded_ |= 1u << r;
      lazy_ |= 1u << r;
    }
    return fmt("r%u_", r);
  }
  // The local a write goes to; the caller marks it written after the line.
  static std::string wreg(uint32_t r) { return fmt("r%u_", r); }
  void written(uint32_t r) {
    if (r == 0) return;
    loaded_ |= 1u << r;
    dirty_ |= 1u << r;
  }
  void set_reg(uint32_t r, const std::string& expr) {
    if (r == 0) return;
    line(fmt("    r%u_ = %s;", r, expr.c_str()));
    written(r);
  }

  bool bios() const { return flavour == Flavour::Bios; }
  bool checked() const { return flavour == Flavour::Bios; }  // alignment and overflow traps
  bool fetch_every(uint32_t a) const {
    const uint32_t p = a & 0x1FFFFFFFu;
    return bios() && (a >> 29) == 5 && p >= rom_phys_lo && p - rom_phys_lo < rom_size;
  }

  // Leaves towards t: a local label, or the dispatcher through pc.
  std::string go(uint32_t t) const {
    if (cur->labels.count(t)) return fmt("goto L_%08X;", t);
    if (xlabels_.count(t)) return cross(t);
    return fmt("{ ctx->pc = 0x%08Xu; RC_EXIT(); }", t);
  }

  // A function written in parts (split.h): the block starts of the part
  // being written's function that lie in its other parts, and those the part
  // goes on to (each through a C_ label at its end, which hands the address
  // back to the driver).
  std::set<uint32_t> xlabels_;
  mutable std::set<uint32_t> cross_;
  std::string cross(uint32_t t) const {
    cross_.insert(t);
    return fmt("goto C_%08X;", t);
  }

  void emit_step(uint32_t mask) {
    std::string s = "    { uint8_t* const lc_ = ctx->load_countdown; uint8_t& cd_ = lc_[ctx->absorb_index]; if (cd_) --cd_; else ++bat_;";
    for (uint32_t r = 1; r < 32; ++r) {
      if ((mask >> r & 1) && !(sb.zero >> r & 1)) {
        s += fmt(" lc_[%u] = 0;", r);
        sb.zero |= 1u << r;
      }
    }
    if (sb.pend == Board::kUnknown) {
      s += " const uint8_t pr_ = ctx->pending_load_reg; lc_[pr_] = uint8_t(ctx->pending_load_latency);"
           " ctx->last_retired_load = pr_; ctx->absorb_index |= uint8_t(pr_ & 31); ctx->pending_load_reg = 32;";
      sb.pend = Board::kNone;
      sb.zero = 0;
    } else if (sb.pend == Board::kNone) {
      s += " lc_[32] = uint8_t(ctx->pending_load_latency); ctx->last_retired_load = 32;";
      sb.pend = Board::kSettled;
    } else if (sb.pend < 32) {
      const int r = sb.pend;
      s += fmt(" lc_[%d] = uint8_t(ctx->pending_load_latency); ctx->last_retired_load = %d;", r, r);
      if (r != 0) s += fmt(" ctx->absorb_index |= %du;", r);
      s += " ctx->pending_load_reg = 32;";
      sb.zero &= ~(1u << r);
      sb.pend = Board::kNone;
    }
    s += " }";
    line(s);
  }

  // The instruction fetch at a (block start or new cache line).
  void emit_fetch_if(uint32_t a, bool block_start) {
    if (block_start || fetch_every(a) || (a & 0xF) == 0) line(fmt("    RC_FETCH(0x%08Xu);", a));
  }

  uint32_t block_length(uint32_t a) const {
    uint32_t n = 0;
    for (uint32_t p = a;; p += 4) {
      if (!cur->normal.count(p) || (p != a && cur->labels.count(p))) break;
      if (cur->unsupported.count(p)) break;
      uint32_t w = 0;
      code.word_at(p, &w);
      ++n;
      const Kind k = classify(w);
      if (k == Kind::Break || k == Kind::Trap) break;
      if (k != Kind::Plain) {
        ++n;  // the delay slot
        break;
      }
    }
    return n;
  }

  void emit_block_start(uint32_t a) {
    sb.reset();
    if (flavour == Flavour::Game || flavour == Flavour::StaticOverlay) {
      line(fmt("    if (g_psx_precise_slice && RC_SLICE(0x%08Xu, %uu)) RC_EXIT();", a,
               block_length(a)));
    }
    // Uncached code (KSEG1) never hits the cache, so its fast body could
    // only hand over at once.
    if (fast() && !(a >= 0xA0000000u && a < 0xC0000000u) && fast_block_wanted(a)) {
      line(fmt("@@FAST %08X@@", a));
      fast_blocks_.push_back(a);
    }
    entry_point(a);
    emit_fetch_if(a, true);
  }

  bool fast() const { return fast_enabled && flavour != Flavour::Overlay; }

  // Whether the block at a gets a fast body: every block of a small
  // function, the blocks of a large one's loops. A part of a function
  // written in parts (whole_) goes by the whole function.
  const Function* whole_ = nullptr;
  bool fast_block_wanted(uint32_t a) {
    const Function* scope = whole_ != nullptr ? whole_ : cur;
    if (scope->normal.size() <= kFastAllBlocksUpTo) return true;
    const Function* part = cur;
    const std::set<uint32_t> xl = std::move(xlabels_);
    xlabels_.clear();
    cur = scope;
    const bool loop = in_loop(a);
    cur = part;
    xlabels_ = xl;
    return loop;
  }

  // Fast bodies at least double a function's code, and the host compiler's
  // time grows faster than the size of a function: a large function gets
  // them only for the blocks of its loops, where the time goes.
  static constexpr size_t kFastAllBlocksUpTo = 400;

  // The block starts the block at x leads to within the function (a call's
  // continuation counts: the callee comes back there).
  std::vector<uint32_t> block_successors(uint32_t x) const {
    std::vector<uint32_t> out;
    auto add = [&](uint32_t t) {
      if (is_block_start(t)) out.push_back(t);
    };
    for (uint32_t a = x;; a += 4) {
      if (a != x && is_block_start(a)) {
        out.push_back(a);
        break;
      }
      if (!cur->normal.count(a) || cur->unsupported.count(a)) break;
      uint32_t w = 0;
      code.word_at(a, &w);
      const Insn in{w};
      const Kind k = classify(w);
      if (k == Kind::Plain) continue;
      switch (k) {
        case Kind::Branch: add(in.btarget(a)); add(a + 8); break;
        case Kind::Jump: add(in.jtarget(a)); break;
        case Kind::BranchLink: case Kind::Call: case Kind::CallReg: add(a + 8); break;
        default: break;
      }
      break;
    }
    return out;
  }

  // Whether the block at x can come back to itself within the function.
  bool in_loop(uint32_t x) const {
    std::set<uint32_t> seen;
    std::vector<uint32_t> work = block_successors(x);
    while (!work.empty()) {
      const uint32_t b = work.back();
      work.pop_back();
      if (b == x) return true;
      if (!seen.insert(b).second) continue;
      for (uint32_t n : block_successors(b)) work.push_back(n);
    }
    return false;
  }

  // A point where a fast body may hand over to the straightforward body:
  // the start of the instruction at a (before its fetch), at the top level
  // of the function. The register locals the straightforward body holds
  // here are recorded so the fast body can leave them the same way.
  void entry_point(uint32_t a) {
    if (!fast()) return;
    line(fmt("  G_%08X:", a));
    gstate_[a] = {loaded_, dirty_};
  }

  // Leaves the function for the interpreter at a (code it must run itself).
  void emit_leave_to_interpreter(uint32_t a) {
    sync();
    line(fmt("    RC_FLUSH(); RC_CHECK_AT(0x%08Xu); ctx->pc = 0x%08Xu; RC_EXIT();", a, a));
  }

  // The address-error exception of a misaligned access or jump in game and
  // overlay code, as the interpreter raises it: BadVaddr, Cause (BD set and
  // EPC the branch when raised in a delay slot), the SR push, and on to the
  // exception vector.
  std::string address_error(uint32_t a, const char* bad, uint32_t code) const {
    const uint32_t epc = slot_branch ? slot_branch : a;
    return fmt("{ RC_WB_HERE const uint32_t sr_ = ctx->cop0[12]; ctx->cop0[8] = %s;"
               " ctx->cop0[13] = (ctx->cop0[13] & 0x7FFFFF83u) | 0x%08Xu;"
               " ctx->cop0[12] = (sr_ & ~0x3Fu) | ((sr_ & 0xFu) << 2); ctx->cop0[14] = 0x%08Xu;"
               " const uint32_t v_ = (sr_ & 0x00400000u) ? 0xBFC00180u : 0x80000080u;"
               " RC_FLUSH(); RC_CHECK_AT(v_); ctx->pc = v_; RC_EXIT(); }",
               bad, (code << 2) | (slot_branch ? 0x80000000u : 0), epc);
  }

  // The exception a word raises at decode (psx_insn_trap's answer trap), as
  // the interpreter raises it: Cause (the code, the coprocessor for
  // Coprocessor Unusable, BD set and EPC the branch when raised in a delay
  // slot), BadVaddr kept, the SR push, and on to the exception vector.
  void emit_trap(uint32_t a, uint32_t w) {
    const uint32_t trap = psx_insn_trap(w);
    emit_step(step_mask(w));
    sync();
    const uint32_t epc = slot_branch ? slot_branch : a;
    const uint32_t cleared = psx_insn_trap_cause(0xFFFFFFFFu, trap, false) & ~psx_insn_trap_cause(0, trap, false);
    const uint32_t set = psx_insn_trap_cause(0, trap, slot_branch != 0);
    line(fmt("    { const uint32_t sr_ = ctx->cop0[12]; ctx->cop0[13] = (ctx->cop0[13] & 0x%08Xu) | 0x%08Xu;"
             " ctx->cop0[12] = (sr_ & ~0x3Fu) | ((sr_ & 0xFu) << 2); ctx->cop0[14] = 0x%08Xu;"
             " const uint32_t v_ = (sr_ & 0x00400000u) ? 0xBFC00180u : 0x80000080u;"
             " RC_FLUSH(); RC_CHECK_AT(v_); ctx->pc = v_; RC_EXIT(); }",
             cleared, set, epc));
  }

  std::string addr_expr(const Insn& in) {
    return fmt("%s + 0x%08Xu", reg(in.rs()).c_str(), uint32_t(in.simm()));
  }

  // One instruction that is not a control transfer.
  void emit_plain(uint32_t a, uint32_t w) {
    const Insn in{w};
    const uint32_t op = in.op();
    line(fmt("    // %08X: %08X", a, w));
    if (mod_insns.count(a)) {
      sync();
      line(fmt("    RC_MOD_INSN(0x%08Xu, 0x%08Xu);", a, w));
      invalidate();
      sb.reset();
    }
    if (classify(w) == Kind::Trap) {  // also in a delay slot
      emit_trap(a, w);
      return;
    }
    if (is_load(w)) {
      emit_load(a, in);
      return;
    }
    emit_step(step_mask(w));
    const std::string rs = reg(in.rs()), rt = reg(in.rt());
    const uint32_t rd = in.rd();
    switch (op) {
      case 0x00:
        emit_special(a, in);
        return;
      case 0x08:
      case 0x09:
        if (op == 0x08 && checked()) {
          line(fmt("    { const uint32_t a_ = %s, b_ = 0x%08Xu, s_ = a_ + b_; if (((a_ ^ s_) & (b_ ^ s_)) >> 31) { RC_WB_HERE RC_OVERFLOW(); }",
                   rs.c_str(), uint32_t(in.simm())));
          if (in.rt()) line(fmt("      %s = s_;", wreg(in.rt()).c_str()));
          line("    }");
          written(in.rt());
        } else {
          set_reg(in.rt(), fmt("%s + 0x%08Xu", rs.c_str(), uint32_t(in.simm())));
        }
        return;
      case 0x0A:
        set_reg(in.rt(), fmt("uint32_t(int32_t(%s) < %d)", rs.c_str(), in.simm()));
        return;
      case 0x0B:
        set_reg(in.rt(), fmt("uint32_t(%s < 0x%08Xu)", rs.c_str(), uint32_t(in.simm())));
        return;
      case 0x0C:
        set_reg(in.rt(), fmt("%s & 0x%04Xu", rs.c_str(), in.uimm()));
        return;
      case 0x0D:
        set_reg(in.rt(), fmt("%s | 0x%04Xu", rs.c_str(), in.uimm()));
        return;
      case 0x0E:
        set_reg(in.rt(), fmt("%s ^ 0x%04Xu", rs.c_str(), in.uimm()));
        return;
      case 0x0F:
        set_reg(in.rt(), fmt("0x%08Xu", in.uimm() << 16));
        return;
      case 0x10:
        emit_cop0(in);
        return;
      case 0x12:
        emit_cop2(in);
        return;
      case 0x28:
      case 0x29:
      case 0x2A:
      case 0x2B:
      case 0x2E:
        emit_store(a, in);
        return;
      case 0x32:  // LWC2
        line(fmt("    { RC_GTE_STALL(); const uint32_t v_ = RC_LWC2(%s); RC_GTE_WD(%u, v_); }", addr_expr(in).c_str(),
                 in.rt()));
        sb.reset();
        return;
      case 0x3A:  // SWC2
        line(fmt("    { RC_GTE_STALL(); const uint32_t ad_ = %s; RC_STORE_PC(0x%08Xu); ctx->write_word(ad_, ctx->cop2_data[%u]); RC_GTE_PREC_STORE(ad_, %u); }",
                 addr_expr(in).c_str(), a, in.rt(), in.rt()));
        return;
      default:
        (void)rd;
        (void)rt;
        return;
    }
  }

  void emit_special(uint32_t a, const Insn& in) {
    const std::string rs = reg(in.rs()), rt = reg(in.rt());
    const uint32_t rd = in.rd();
    switch (in.fn()) {
      case 0x00: set_reg(rd, fmt("%s << %u", rt.c_str(), in.sa())); return;
      case 0x02: set_reg(rd, fmt("%s >> %u", rt.c_str(), in.sa())); return;
      case 0x03: set_reg(rd, fmt("uint32_t(int32_t(%s) >> %u)", rt.c_str(), in.sa())); return;
      case 0x04: set_reg(rd, fmt("%s << (%s & 31)", rt.c_str(), rs.c_str())); return;
      case 0x06: set_reg(rd, fmt("%s >> (%s & 31)", rt.c_str(), rs.c_str())); return;
      case 0x07: set_reg(rd, fmt("uint32_t(int32_t(%s) >> (%s & 31))", rt.c_str(), rs.c_str())); return;
      case 0x0C:  // SYSCALL
        sync();
        if (bios()) {
          line(fmt("    ctx->pc = 0x%08Xu; if (RC_SYSCALL(0x%05Xu)) RC_EXIT();", a, (in.word >> 6) & 0xFFFFF));
        } else {
          // As the interpreter runs it: the exception names the SYSCALL (or,
          // in a delay slot, its branch with Cause.BD set); when the call
          // leaves pc set, control goes on there instead of past it.
          if (slot_branch) {
            line(fmt("    ctx->pc = 0x%08Xu; ctx->cop0[13] |= 0x80000000u;", slot_branch));
          } else {
            line(fmt("    ctx->pc = 0x%08Xu; ctx->cop0[13] &= ~0x80000000u;", a));
          }
          line(fmt("    (void)RC_SYSCALL(0x%05Xu); if (ctx->pc != 0) RC_EXIT();", (in.word >> 6) & 0xFFFFF));
        }
        invalidate();
        sb.reset();
        return;
      case 0x10: line("    RC_MULDIV_STALL();"); set_reg(rd, "ctx->hi"); return;
      case 0x11: line(fmt("    ctx->hi = %s;", rs.c_str())); return;
      case 0x12: line("    RC_MULDIV_STALL();"); set_reg(rd, "ctx->lo"); return;
      case 0x13: line(fmt("    ctx->lo = %s;", rs.c_str())); return;
      case 0x18:
        line(fmt("    { const int32_t a_ = int32_t(%s); const int64_t p_ = int64_t(a_) * int64_t(int32_t(%s)); ctx->hi = uint32_t(uint64_t(p_) >> 32); ctx->lo = uint32_t(p_); RC_MULDIV_SET(RC_MULT_LAT_S(a_)); }",
                 rs.c_str(), rt.c_str()));
        return;
      case 0x19:
        line(fmt("    { const uint32_t a_ = %s; const uint64_t p_ = uint64_t(a_) * uint64_t(%s); ctx->hi = uint32_t(p_ >> 32); ctx->lo = uint32_t(p_); RC_MULDIV_SET(RC_MULT_LAT_U(a_)); }",
                 rs.c_str(), rt.c_str()));
        return;
      case 0x1A:
        line(fmt("    { const PsxDivResult d_ = psx_div_s(%s, %s); ctx->lo = d_.lo; ctx->hi = d_.hi; RC_MULDIV_SET(37); }",
                 rs.c_str(), rt.c_str()));
        return;
      case 0x1B:
        line(fmt("    { const PsxDivResult d_ = psx_div_u(%s, %s); ctx->lo = d_.lo; ctx->hi = d_.hi; RC_MULDIV_SET(37); }",
                 rs.c_str(), rt.c_str()));
        return;
      case 0x20:
      case 0x22:
        if (checked()) {
          const bool sub = in.fn() == 0x22;
          line(fmt("    { const uint32_t a_ = %s, b_ = %s, s_ = a_ %c b_; if (((a_ ^ %s) & (a_ ^ s_)) >> 31) { RC_WB_HERE RC_OVERFLOW(); }",
                   rs.c_str(), rt.c_str(), sub ? '-' : '+', sub ? "b_" : "~b_"));
          if (rd) line(fmt("      %s = s_;", wreg(rd).c_str()));
          line("    }");
          written(rd);
          return;
        }
        set_reg(rd, fmt("%s %c %s", rs.c_str(), in.fn() == 0x20 ? '+' : '-', rt.c_str()));
        return;
      case 0x21: set_reg(rd, fmt("%s + %s", rs.c_str(), rt.c_str())); return;
      case 0x23: set_reg(rd, fmt("%s - %s", rs.c_str(), rt.c_str())); return;
      case 0x24: set_reg(rd, fmt("%s & %s", rs.c_str(), rt.c_str())); return;
      case 0x25: set_reg(rd, fmt("%s | %s", rs.c_str(), rt.c_str())); return;
      case 0x26: set_reg(rd, fmt("%s ^ %s", rs.c_str(), rt.c_str())); return;
      case 0x27: set_reg(rd, fmt("~(%s | %s)", rs.c_str(), rt.c_str())); return;
      case 0x2A: set_reg(rd, fmt("uint32_t(int32_t(%s) < int32_t(%s))", rs.c_str(), rt.c_str())); return;
      case 0x2B: set_reg(rd, fmt("uint32_t(%s < %s)", rs.c_str(), rt.c_str())); return;
      default: return;  // (the reserved function codes raise an exception: emit_trap)
    }
  }

  // COP0 forms that run (the others raise an exception, emit_trap).
  void emit_cop0(const Insn& in) {
    switch (in.rs()) {
      case 0:
        // The value reaches rt like a load that retires with latency 0.
        set_reg(in.rt(), fmt("ctx->cop0[%u]", in.rd()));
        line(fmt("    ctx->pending_load_reg = %u; ctx->pending_load_latency = 0;", in.rt()));
        sb.pend = int(in.rt());
        return;
      case 4:
      case 6:
        if (in.rd() == 13) {
          line(fmt("    ctx->cop0[13] = (ctx->cop0[13] & ~0x300u) | (%s & 0x300u);", reg(in.rt()).c_str()));
        } else {
          line(fmt("    ctx->cop0[%u] = %s;", in.rd(), reg(in.rt()).c_str()));
        }
        return;
      default:  // a command: RFE pops the kernel/user and interrupt-enable stack, the others do nothing
        if (in.fn() == 0x10) {
          line("    ctx->cop0[12] = (ctx->cop0[12] & ~0xFu) | ((ctx->cop0[12] >> 2) & 0xFu); RC_RFE_MARK();");
        }
        return;
    }
  }

  void emit_cop2(const Insn& in) {
    switch (in.rs()) {
      case 0:
        line(fmt("    { RC_GTE_READ(%u); const uint32_t v_ = RC_GTE_RD(%u);", in.rt(), in.rd()));
        if (in.rt()) line(fmt("      %s = v_;", wreg(in.rt()).c_str()));
        line("    }");
        written(in.rt());
        sb.pend = int(in.rt());
        return;
      case 2:
        line(fmt("    { RC_GTE_READ(%u); const uint32_t v_ = RC_GTE_RC(%u);", in.rt(), in.rd()));
        if (in.rt()) line(fmt("      %s = v_;", wreg(in.rt()).c_str()));
        line("    }");
        written(in.rt());
        sb.pend = int(in.rt());
        return;
      case 4:
        line(fmt("    RC_GTE_STALL(); RC_GTE_WD(%u, %s);", in.rd(), reg(in.rt()).c_str()));
        return;
      case 6:
        line(fmt("    RC_GTE_STALL(); RC_GTE_WC(%u, %s);", in.rd(), reg(in.rt()).c_str()));
        return;
      default:
        line(fmt("    %sRC_GTE_EXEC_LAT(0x%07Xu, %uu);", ra_back().c_str(), in.word & 0x1FFFFFFu, gte_cmd_cycles(in.word)));
        return;
    }
  }

  void emit_load(uint32_t a, const Insn& in) {
    const uint32_t op = in.op();
    const uint32_t rt = in.rt();
    const uint32_t mask = (1u << in.rs());
    std::string s = fmt("    { const uint32_t ad_ = %s;", addr_expr(in).c_str());
    if (op == 0x21 || op == 0x25 || op == 0x23) {
      if (checked()) {
        s += fmt(" if (ad_ & %u) { RC_WB_HERE RC_UNALIGNED(ad_, 0x%08Xu); RC_EXIT(); }", op == 0x23 ? 3u : 1u, a);
      } else {
        s += fmt(" if (ad_ & %u) %s", op == 0x23 ? 3u : 1u, address_error(a, "ad_", 4).c_str());
      }
    }
    std::string v;
    switch (op) {
      case 0x20: v = fmt("uint32_t(int32_t(int8_t(RC_LB(ad_, %u, 0x%08Xu))))", rt, mask); break;
      case 0x24: v = fmt("uint32_t(uint8_t(RC_LB(ad_, %u, 0x%08Xu)))", rt, mask); break;
      case 0x21: v = fmt("uint32_t(int32_t(int16_t(RC_LH(ad_, %u, 0x%08Xu, 0x%08Xu))))", rt, mask, a); break;
      case 0x25: v = fmt("uint32_t(uint16_t(RC_LH(ad_, %u, 0x%08Xu, 0x%08Xu)))", rt, mask, a); break;
      case 0x23: v = fmt("RC_LW(ad_, %u, 0x%08Xu, 0x%08Xu)", rt, mask, a); break;
      case 0x22: v = fmt("RC_LWL(ad_, %s, %u, 0x%08Xu)", reg(rt).c_str(), rt, mask); break;
      case 0x26: v = fmt("RC_LWR(ad_, %s, %u, 0x%08Xu)", reg(rt).c_str(), rt, mask); break;
    }
    if (rt) s += fmt(" %s = %s; }", wreg(rt).c_str(), v.c_str());
    else s += fmt(" (void)%s; }", v.c_str());
    line(s);
    written(rt);
    // The load retired the previous pending load and left its own pending
    // (unless load-delay timing is off): what it did is known only at run time.
    sb.reset();
  }

  void emit_store(uint32_t a, const Insn& in) {
    const uint32_t op = in.op();
    std::string s = fmt("    { const uint32_t ad_ = %s;", addr_expr(in).c_str());
    if (op == 0x29 || op == 0x2B) {
      if (checked()) {
        s += fmt(" if (ad_ & %u) { RC_WB_HERE RC_UNALIGNED(ad_, 0x%08Xu); RC_EXIT(); }", op == 0x2B ? 3u : 1u, a);
      } else {
        s += fmt(" if (ad_ & %u) %s", op == 0x2B ? 3u : 1u, address_error(a, "ad_", 5).c_str());
      }
    }
    s += fmt(" RC_STORE_PC(0x%08Xu);", a);
    const std::string v = reg(in.rt());
    switch (op) {
      // A narrow store hands the bus the whole source register: memory
      // keeps its low bits, an I/O register latches what its bus carries.
      case 0x28: s += fmt(" RC_SB(ad_, %s);", v.c_str()); break;
      case 0x29: s += fmt(" RC_SH(ad_, %s);", v.c_str()); break;
      case 0x2B: s += fmt(" RC_SW(ad_, %s);", v.c_str()); break;
      case 0x2A: s += fmt(" RC_SWL(ad_, %s);", v.c_str()); break;
      case 0x2E: s += fmt(" RC_SWR(ad_, %s);", v.c_str()); break;
    }
    s += " }";
    line(s);
  }

  // A control transfer at a with its delay slot.
  void emit_transfer(uint32_t a, uint32_t w) {
    const Insn in{w};
    const Kind k = classify(w);
    line(fmt("    // %08X: %08X", a, w));
    if (mod_insns.count(a)) {
      sync();
      line(fmt("    RC_MOD_INSN(0x%08Xu, 0x%08Xu);", a, w));
      invalidate();
      sb.reset();
    }
    emit_step(step_mask(w));
    const std::string rs = reg(in.rs()), rt = reg(in.rt());
    std::string cond;
    switch (k) {
      case Kind::Branch:
      case Kind::BranchLink:
        switch (in.op()) {
          case 0x04: cond = fmt("%s == %s", rs.c_str(), rt.c_str()); break;
          case 0x05: cond = fmt("%s != %s", rs.c_str(), rt.c_str()); break;
          case 0x06: cond = fmt("int32_t(%s) <= 0", rs.c_str()); break;
          case 0x07: cond = fmt("int32_t(%s) > 0", rs.c_str()); break;
          default: cond = fmt("int32_t(%s) %s 0", rs.c_str(), (in.rt() & 1) ? ">=" : "<"); break;
        }
        line("    {");
        line(fmt("    const bool t_ = %s;", cond.c_str()));
        if (k == Kind::BranchLink) set_reg(31, fmt("0x%08Xu", a + 8));
        break;
      case Kind::JumpReg:
        line("    {");
        line(fmt("    const uint32_t t_ = %s;", rs.c_str()));
        if (!checked()) line("    if (t_ & 3) " + address_error(a, "t_", 4));
        break;
      case Kind::CallReg:
        line("    {");
        line(fmt("    const uint32_t t_ = %s;", rs.c_str()));
        if (!checked()) line("    if (t_ & 3) " + address_error(a, "t_", 4));
        set_reg(in.rd(), fmt("0x%08Xu", a + 8));
        break;
      case Kind::Call:
        line("    {");
        set_reg(31, fmt("0x%08Xu", a + 8));
        break;
      default:
        line("    {");
        break;
    }
    // The delay slot.
    uint32_t sw = 0;
    code.word_at(a + 4, &sw);
    emit_fetch_if(a + 4, false);
    slot_branch = a;
    emit_plain(a + 4, sw);
    slot_branch = 0;
    sync();
    line("    RC_FLUSH();");
    switch (k) {
      case Kind::Branch:
        line(fmt("    if (t_) { RC_CHECK_AT(0x%08Xu); %s }", in.btarget(a), go(in.btarget(a)).c_str()));
        line(fmt("    RC_CHECK_AT(0x%08Xu); %s", a + 8, go(a + 8).c_str()));
        break;
      case Kind::BranchLink:
        line(fmt("    if (t_) { RC_CHECK_AT(0x%08Xu); ctx->pc = 0x%08Xu; RC_EXIT(); }", in.btarget(a), in.btarget(a)));
        line(fmt("    RC_CHECK_AT(0x%08Xu); %s", a + 8, go(a + 8).c_str()));
        break;
      case Kind::Jump:
        line(fmt("    RC_CHECK_AT(0x%08Xu); %s", in.jtarget(a), go(in.jtarget(a)).c_str()));
        break;
      case Kind::Call:
        line(fmt("    RC_CHECK_AT(0x%08Xu); ctx->pc = 0x%08Xu; RC_EXIT();", in.jtarget(a), in.jtarget(a)));
        break;
      default:
        line("    RC_CHECK_AT(t_); ctx->pc = t_; RC_EXIT();");
        break;
    }
    line("    }");
  }

  // Flow from the last instruction into n, which this function does not hold.
  void emit_fall_through(uint32_t n) {
    sync();
    entry_point(n);
    auto it = prog.funcs.find(n);
    if (flavour == Flavour::Game && it != prog.funcs.end() && !it->second.stub) {
      line(fmt("    if (RC_NATIVE_OK(0x%08Xu)) { ctx->pc = 0; %s(ctx); } else { ctx->pc = 0x%08Xu; }", n,
               fn_name(*this, n).c_str(), n));
      line("    RC_EXIT();");
    } else {
      line(fmt("    ctx->pc = 0x%08Xu; RC_EXIT();", n));
    }
  }

  // -------------------------------------------------------------------------
  // Fast bodies
  //
  // Each block start gets a second body in front of the straightforward one,
  // entered when the context's scoreboard (absorb slot, pending register,
  // pending latency) equals the block's guess and load-delay timing is on.
  // It computes what the straightforward body computes, with the scoreboard
  // worked out while generating: per instruction only the countdowns the
  // generator does not know cost code. Anything it does not handle itself
  // (a load off the RAM fast path, a misaligned access, a cache miss, an
  // instruction with a service of its own) it hands to the straightforward
  // body at the start of that instruction, after writing the scoreboard
  // and the registers back the way that body expects them there.
  //
  // A fast body whose exit leaves the scoreboard another block's fast body
  // is specialised for goes straight there after a quiet interrupt check,
  // keeping the registers that body reads in the locals. A block that
  // loops to itself without calling anything also gets a warm copy for its
  // later rounds (see emit_fast_block).
  // -------------------------------------------------------------------------

  bool is_block_start(uint32_t a) const { return a == cur->entry || cur->labels.count(a); }

  static std::string fb_wb_text(const FastBoard& b) {
    std::string s;
    for (int k = 0; k <= 32; ++k) {
      if (!b.dirty[k]) continue;
      if (b.kind[k] == FastBoard::Const) s += fmt("ctx->load_countdown[%d] = %u; ", k, b.val[k]);
      else s += fmt("ctx->load_countdown[%d] = lc%d_; ", k, k);
    }
    if (b.a != b.a_ctx) s += fmt("ctx->absorb_index = %d; ", b.a);
    if (b.l >= 0 && b.l != b.l_ctx) s += fmt("ctx->last_retired_load = %d; ", b.l);
    if (b.p != b.p_ctx) s += fmt("ctx->pending_load_reg = %d; ", b.p);
    if (b.t != b.t_ctx) s += fmt("ctx->pending_load_latency = %uu; ", b.t);
    if (b.cycles != 0) s += fmt("bat_ += %uu; ", b.cycles);
    return s;
  }

  // The warm copies of a ring or self stay start with the countdowns their
  // start board holds in locals known to be 0: each way into them tests
  // that those locals are 0 (else the round goes on cold), so the copies
  // charge each instruction's cycle statically instead of testing the
  // countdown. A countdown only counts down while nothing loads into its
  // slot, so the slots that start at 0 mostly stay there.
  static uint64_t zero_slots(const FastBoard& start) {
    uint64_t m = 0;
    for (int k = 0; k <= 32; ++k) {
      if (start.kind[k] == FastBoard::Local) m |= uint64_t(1) << k;
    }
    return m;
  }
  static FastBoard zero_start(FastBoard b) {
    for (int k = 0; k <= 32; ++k) {
      if (b.kind[k] == FastBoard::Local) {
        b.kind[k] = FastBoard::Const;
        b.val[k] = 0;
      }
    }
    return b;
  }
  // Whether a warm copy's edge leaving w may go into the warm copy that
  // starts from zero_start(start): the boards agree, but for the countdowns
  // both hold in locals, which the edge tests for 0 (zero_test).
  static bool zero_match(FastBoard w, const FastBoard& start) {
    for (int k = 0; k <= 32; ++k) {
      if (w.kind[k] == FastBoard::Local && start.kind[k] == FastBoard::Local) {
        w.kind[k] = FastBoard::Const;
        w.val[k] = 0;
      }
    }
    return w == zero_start(start);
  }
  // The test, on the board being left, that the countdowns of slots are 0
  // ("" when known, "false" when known not).
  std::string zero_test(uint64_t slots) const {
    std::string s;
    for (int k = 0; k <= 32; ++k) {
      if (!(slots >> k & 1)) continue;
      std::string c;
      switch (fb.kind[k]) {
        case FastBoard::Const: c = fb.val[k] == 0 ? "" : "false"; break;
        case FastBoard::Local: c = fmt("lc%d_ == 0", k); break;
        case FastBoard::InCtx: c = fmt("ctx->load_countdown[%d] == 0", k); break;
      }
      if (!c.empty()) s += (s.empty() ? "" : " && ") + c;
    }
    return s;
  }
  // The slots whose countdowns the warm copy of t starts at 0: a ring
  // block's from its start board, a self stay's from the board its first
  // round leaves (the one being left, on its own back edge).
  uint64_t warm_zero_slots(uint32_t t) const {
    if (self_stay_.count(t)) return warm_ ? warm_zero_ : zero_slots(fb);
    auto st = ring_start_.find(t);
    return st == ring_start_.end() ? 0 : zero_slots(st->second);
  }

  // Writes the scoreboard and the static cycles back (before every call and
  // exit: whatever runs next sees the context current).
  void fb_writeback() {
    const std::string s = fb_wb_text(fb);
    if (!s.empty()) line("    " + s);
    for (int k = 0; k <= 32; ++k) {
      fb.dirty[k] = false;
      fb.mem_known[k] = fb.kind[k] == FastBoard::Const;
      fb.mem_val[k] = fb.val[k];
    }
    fb.a_ctx = fb.a;
    fb.p_ctx = fb.p;
    fb.t_ctx = fb.t;
    if (fb.l >= 0) fb.l_ctx = fb.l;
    fb.cycles = 0;
  }

  // In a ring's warm copy the quiet checks are counted in locals (see
  // RC_RING_AGAIN_QUIET): every way out adds them to the counters first.
  bool ring_warm() const { return warm_ && (ring_next_.count(cur_block_) || self_stay_.count(cur_block_)); }
  std::string ring_count() const { return ring_warm() ? "RC_RING_COUNT(); " : ""; }

  // Hands over to the straightforward body at a.
  std::string bail_code(uint32_t a) const {
    std::string s = "{ " + ring_count() + fb_wb_text(fb);
    auto at = gstate_.find(a);
    if (at == gstate_.end()) {
      // No entry point there (the two bodies walked the block differently):
      // the function is written again without fast bodies.
      fast_failed_ = true;
      return "{ }";
    }
    const auto [gl, gd] = at->second;
    for (uint32_t r = 1; r < 32; ++r) {
      if ((dirty_ >> r & 1) && !(gd >> r & 1)) s += fmt("ctx->gpr[%u] = r%u_; ", r, r);
    }
    for (uint32_t r = 1; r < 32; ++r) {
      if ((gl >> r & 1) && !(loaded_ >> r & 1)) s += fmt("r%u_ = ctx->gpr[%u]; ", r, r);
    }
    return s + fmt("goto G_%08X; }", a);
  }

  void fb_set(int k, uint8_t v) {
    if (fb.kind[k] == FastBoard::Const && fb.val[k] == v) return;
    fb.kind[k] = FastBoard::Const;
    fb.val[k] = v;
    fb.dirty[k] = !(fb.mem_known[k] && fb.mem_val[k] == v);
  }

  // The per-instruction cycle: absorbed by the countdown of the absorb
  // slot while it runs, charged otherwise.
  std::string fb_absorb() {
    const int k = fb.a;
    std::string s;
    switch (fb.kind[k]) {
      case FastBoard::Const:
        if (fb.val[k] != 0) {
          --fb.val[k];
          fb.dirty[k] = !(fb.mem_known[k] && fb.mem_val[k] == fb.val[k]);
        } else {
          ++fb.cycles;
          gte_tick(1);
        }
        return s;
      case FastBoard::InCtx:
        s = fmt(" lc%d_ = ctx->load_countdown[%d];", k, k);
        fb.kind[k] = FastBoard::Local;
        fb.mem_known[k] = false;
        [[fallthrough]];
      case FastBoard::Local:
        s += fmt(" if (lc%d_ != 0) --lc%d_; else ++bat_;", k, k);
        fb.dirty[k] = true;
        if (gte_rem_ > 0) gte_rem_ = -1;
        return s;
    }
    return s;
  }

  void fb_clear(uint32_t mask) {
    for (uint32_t r = 1; r < 32; ++r) {
      if (mask >> r & 1) fb_set(int(r), 0);
    }
  }

  // psx_cyc_step: absorb, clear the named registers, retire the pending load.
  std::string fb_step(uint32_t mask) {
    const std::string s = fb_absorb();
    fb_clear(mask);
    const int r = fb.p;
    fb_set(r, uint8_t(fb.t));
    fb.l = r;
    fb.a |= r & 31;
    fb.p = Board::kNone;
    return s;
  }

  // The timing of a load on the RAM fast path (rc_load_timing).
  std::string fb_load(uint32_t dest, uint32_t mask) {
    const std::string s = fb_absorb();
    fb_clear(mask);
    const int slot = fb.p == int(dest) ? 0 : fb.p;
    fb_set(slot, uint8_t(fb.t));
    fb.l = slot;
    fb_set((slot & 31) | fb.a, 0);
    fb.a = 0;
    fb.t = 5;
    fb.cycles += slot == Board::kNone ? 7 : 5;
    gte_tick(slot == Board::kNone ? 7 : 5);
    fb.p = int(dest);
    return s;
  }

  // The GTE's remaining busy time as the fast body being written knows it:
  // the cycles left of the last command it started, counted down by the
  // cycles it charges statically since; 0 when the GTE is known idle, -1
  // when not known (a dynamic charge while busy, or no command seen in the
  // body and no wait made).
  int gte_rem_ = -1;
  // A GTE move or read of the fast body being written has made its wait
  // (in line or the runtime's) since the body's start and its last command:
  // the GTE is then idle, whatever the body charged since.
  bool gte_waited_ = false;
  // Since that wait the body has run only loads, ALU instructions and GTE
  // moves and reads (nothing that commits, flushes or calls out): the next
  // move or read tests the cycles charged since against the room the wait
  // noted (rc_gte_room) instead of making a wait of its own.
  bool gte_room_ = false;
  void gte_tick(uint32_t n) {
    if (gte_rem_ > 0) gte_rem_ = gte_rem_ > int(n) ? gte_rem_ - int(n) : 0;
  }

  // The busy cycles of a GTE command (the runtime's table, at cycle scale 1).
  static uint32_t gte_cmd_cycles(uint32_t cmd) {
    static const uint8_t kLat[64] = {
        14, 14, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 5, 0, 0, 0, 7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,
        29, 0, 0, 0, 0, 0, 0, 0, 4, 7, 16, 0, 0, 4, 4, 0, 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 38,
    };
    return kLat[cmd & 0x3F];
  }

  // A GTE move or command in a fast body, after its cycle step. Each makes
  // the runtime's wait (a flush, which may service the devices), so the
  // scoreboard and cycles go back first and the chain's notes are dropped
  // after. MFC2 and CFC2 leave their destination pending with the GTE's
  // remaining time as its latency: the body goes on with the latency it
  // worked out (the command's busy cycles less the cycles charged since, or
  // 0 with no command in view), and hands over after the read when the
  // runtime's differs.
  // In a warm copy, a GTE service that did not take its quiet path (it may
  // have serviced the devices, after which the modes and cache lines the
  // copy takes as known are not) hands the rest of the round to the
  // straightforward body.
  void gte_warm_leave(uint32_t a) {
    if (warm_) line(fmt("    if (!rc_gq_) %s", bail_code(a + 4).c_str()));
  }

  void fast_cop2(uint32_t a, const Insn& in) {
    const uint32_t rs = in.rs();
    if (rs == 4 || rs == 6) {
      const std::string v = reg(in.rt());
      fb_writeback();
      gte_ops_ = true;
      line(fmt("    RC_GTE_%s_%s(%u, %s);", gte_wait_kind(), rs == 4 ? "WD" : "WC", in.rd(), v.c_str()));
      gte_warm_leave(a);
      gte_rem_ = 0;
      gte_waited_ = true;
      gte_room_ = true;
      return;
    }
    if (rs == 0 || rs == 2) {
      fb_writeback();
      gte_ops_ = true;
      const uint32_t w = gte_rem_ > 0 ? uint32_t(gte_rem_) : 0u;
      line(fmt("    { const uint32_t w_ = RC_GTE_%s_READ_W(%u); const uint32_t v_ = RC_GTE_FAST_%s(%u);",
               gte_wait_kind(), in.rt(), rs == 0 ? "RD" : "RC", in.rd()));
      if (in.rt()) line(fmt("      %s = v_;", wreg(in.rt()).c_str()));
      written(in.rt());
      fb.p = fb.p_ctx = int(in.rt());
      fb.t = fb.t_ctx = w;
      line(fmt("      if (w_ != %uu%s) { rc_qk_ = false; rc_sm_ = false; %s }", w, warm_ ? " || !rc_gq_" : "",
               bail_code(a + 4).c_str()));
      line("    }");
      gte_rem_ = 0;
      gte_waited_ = true;
      gte_room_ = true;
      return;
    }
    fb_writeback();
    gte_ops_ = true;
    line(fmt("    %sRC_GTE_FAST_EXEC_LAT(0x%07Xu, %uu);", ra_back().c_str(), in.word & 0x1FFFFFFu,
             gte_cmd_cycles(in.word)));
    gte_warm_leave(a);
    gte_rem_ = int(gte_cmd_cycles(in.word));
    gte_waited_ = false;
    gte_room_ = false;
  }

  // The wait a fast body's GTE move or read makes: its own (FAST), none
  // for a running command when an earlier one of the body waited (IDLE),
  // and, with only plain instructions run since that one, a test of the
  // cycles charged since against its room (ROOM).
  const char* gte_wait_kind() const { return gte_room_ ? "ROOM" : (gte_waited_ ? "IDLE" : "FAST"); }

  static bool is_fast_load(uint32_t op) { return op == 0x20 || op == 0x21 || op == 0x23 || op == 0x24 || op == 0x25; }
  static bool is_fast_store(uint32_t op) { return op == 0x28 || op == 0x29 || op == 0x2B; }

  // Whether the fast body runs the ordinary instruction w at a itself.
  bool fast_capable(uint32_t a, uint32_t w) const {
    if (mod_insns.count(a) || classify(w) != Kind::Plain) return false;
    const Insn in{w};
    const uint32_t op = in.op();
    if (op == 0x00) {
      const uint32_t f = in.fn();
      if (f == 0x0C) return false;  // SYSCALL
      if (f == 0x20 || f == 0x22) return !checked();
      return true;
    }
    if (op == 0x08) return !checked();
    if (op >= 0x09 && op <= 0x0F) return true;
    if (op == 0x12) return fast_cop2_capable(a, in);
    return is_fast_load(op) || is_fast_store(op);
  }

  // The GTE's moves and commands run in a fast body outside delay slots.
  // An MFC2 or CFC2 whose wait comes out other than the body assumed hands
  // over after itself, so the instruction after it needs an entry point.
  bool fast_cop2_capable(uint32_t a, const Insn& in) const {
    switch (in.rs()) {
      case 0: case 2: return gstate_.count(a + 4) != 0;
      case 4: case 6: return true;
      default: return in.rs() >= 0x10;
    }
  }

  // The condition under which a load or store at ad takes the inline path
  // (the straightforward body handles everything else, traps included).
  // In a warm copy the modes and watches these paths depend on are known
  // unchanged, and only the address is tested.
  std::string mem_ok(uint32_t op, const std::string& ad, uint32_t pc) const {
    const std::string c = mem_ok_plain(op, ad, pc);
    // In a warm copy the test names its instruction (RC_AT), so that the
    // unchecked rounds can leave out a test they have made for all their
    // rounds at once (unchecked_rounds).
    if (!warm_ || c.empty()) return c;
    return fmt("RC_AT(0x%08Xu, %s)", pc, c.c_str());
  }
  std::string mem_ok_plain(uint32_t op, const std::string& ad, uint32_t pc) const {
    const char* ram = warm_ ? "RC_RAM_ADDR_OK" : "RC_RAM_OK";
    if (warm_ && is_fast_store(op)) {
      const uint32_t width = op == 0x28 ? 1u : (op == 0x29 ? 2u : 4u);
      const std::string at = fmt("RC_STORE_WARM_OK(%s, %uu, 0x%08Xu)", ad.c_str(), width, pc);
      return width == 1 ? at : fmt("(((%s) & %uu) == 0 && %s)", ad.c_str(), width - 1, at.c_str());
    }
    switch (op) {
      case 0x20: case 0x24: return fmt("%s(%s)", warm_ ? "RC_BYTE_ADDR_OK" : "RC_BYTE_OK", ad.c_str());
      case 0x21: case 0x25: return fmt("(((%s) & 1u) == 0 && %s(%s))", ad.c_str(), ram, ad.c_str());
      case 0x23: return fmt("(((%s) & 3u) == 0 && %s(%s))", ad.c_str(), ram, ad.c_str());
      case 0x29: return fmt("(((%s) & 1u) == 0)", ad.c_str());
      case 0x2B: return fmt("(((%s) & 3u) == 0)", ad.c_str());
      default: return "";
    }
  }

  // One ordinary instruction; checked = its memory condition was tested
  // before (a delay slot).
  void fast_plain(uint32_t a, uint32_t w, bool checked_before) {
    const Insn in{w};
    const uint32_t op = in.op();
    // A store may commit or call out, and HI/LO's moves, MULT and DIV flush.
    if (is_fast_store(op) || (op == 0x00 && in.fn() >= 0x10 && in.fn() <= 0x1B)) gte_room_ = false;
    line(fmt("    // %08X: %08X", a, w));
    if (is_fast_load(op)) {
      const uint32_t rt = in.rt();
      line(fmt("    { const uint32_t ad_ = %s;", addr_expr(in).c_str()));
      if (!checked_before) line(fmt("    if (!%s) %s", mem_ok(op, "ad_", a).c_str(), bail_code(a).c_str()));
      std::string v;
      // A ring's or self stay's warm copy reads through the RAM base and
      // mask the stay holds in locals.
      const char* rd = ring_warm() ? "RC_RING_RAM_" : "RC_RAM_";
      switch (op) {
        case 0x20: v = fmt("uint32_t(int32_t(int8_t(%sB(ad_))))", rd); break;
        case 0x24: v = fmt("uint32_t(%sB(ad_))", rd); break;
        case 0x21: v = fmt("uint32_t(int32_t(int16_t(%sH(ad_))))", rd); break;
        case 0x25: v = fmt("uint32_t(%sH(ad_))", rd); break;
        default: v = fmt("%sW(ad_)", rd); break;
      }
      const std::string t = fb_load(rt, 1u << in.rs());
      line("   " + t + (rt ? fmt(" %s = %s; }", wreg(rt).c_str(), v.c_str()) : std::string(" }")));
      written(rt);
      return;
    }
    if (is_fast_store(op)) {
      line(fmt("    { const uint32_t ad_ = %s;", addr_expr(in).c_str()));
      const std::string ok = mem_ok(op, "ad_", a);
      if (!checked_before && !ok.empty()) line(fmt("    if (!%s) %s", ok.c_str(), bail_code(a).c_str()));
      const std::string t = fb_step(step_mask(w));
      if (!t.empty()) line("   " + t);
      // The whole source register goes to the store (memory keeps its low
      // bits; an I/O register takes what its bus carries).
      if (warm_) {
        // The address was found plain above, and the modes are the first
        // round's: the store in line, with no call and no commit.
        const std::string v = reg(in.rt());
        const char* st = !ring_warm() ? "RC_STORE_WARM"
                         : (one_store_stay_.count(cur_block_) ? "RC_STORE_RING_ONE" : "RC_STORE_RING");
        line(fmt("    %s(ad_, %s, %uu, 0x%08Xu); }", st, v.c_str(), op == 0x28 ? 1u : (op == 0x29 ? 2u : 4u), a));
        return;
      }
      fb_writeback();
      const std::string v = reg(in.rt());
      // The store as the straightforward body makes it: a plain RAM store in
      // line, any other through the context's callback. In a block with a
      // warm copy, st_ notes a store of this round that was not plain (the
      // warm copy is then not entered: its stores test only the address).
      // A store after one that found the modes plain, with only fast
      // bodies run since, tests only the address part (RC_STORE_CHAIN).
      const uint32_t width = op == 0x28 ? 1u : (op == 0x29 ? 2u : 4u);
      stores_ = true;
      if (warm_blocks_.count(cur_block_) || ring_next_.count(cur_block_)) {
        line(fmt("    st_ |= RC_STORE_CHAIN(ad_, %s, %uu, 0x%08Xu); }", v.c_str(), width, a));
      } else {
        line(fmt("    RC_STORE_CHAIN(ad_, %s, %uu, 0x%08Xu); }", v.c_str(), width, a));
      }
      return;
    }
    const std::string t = fb_step(step_mask(w));
    if (!t.empty()) line("   " + t);
    if (op == 0x12) {
      fast_cop2(a, in);
      return;
    }
    if (op != 0x00) {
      const std::string rs = reg(in.rs());
      switch (op) {
        case 0x08: case 0x09: set_reg(in.rt(), fmt("%s + 0x%08Xu", rs.c_str(), uint32_t(in.simm()))); return;
        case 0x0A: set_reg(in.rt(), fmt("uint32_t(int32_t(%s) < %d)", rs.c_str(), in.simm())); return;
        case 0x0B: set_reg(in.rt(), fmt("uint32_t(%s < 0x%08Xu)", rs.c_str(), uint32_t(in.simm()))); return;
        case 0x0C: set_reg(in.rt(), fmt("%s & 0x%04Xu", rs.c_str(), in.uimm())); return;
        case 0x0D: set_reg(in.rt(), fmt("%s | 0x%04Xu", rs.c_str(), in.uimm())); return;
        case 0x0E: set_reg(in.rt(), fmt("%s ^ 0x%04Xu", rs.c_str(), in.uimm())); return;
        default: set_reg(in.rt(), fmt("0x%08Xu", in.uimm() << 16)); return;  // LUI
      }
    }
    const uint32_t f = in.fn(), rd = in.rd();
    switch (f) {
      case 0x10: case 0x12:
        fb_writeback();
        calls_ = true;
        line("    RC_MULDIV_STALL(); rc_qk_ = false; rc_sm_ = false;");
        if (gte_rem_ > 0) gte_rem_ = -1;
        // The stall may have used up the absorbing countdown.
        fb.kind[fb.a] = FastBoard::InCtx;
        fb.mem_known[fb.a] = false;
        set_reg(rd, f == 0x10 ? "ctx->hi" : "ctx->lo");
        return;
      case 0x11: line(fmt("    ctx->hi = %s;", reg(in.rs()).c_str())); return;
      case 0x13: line(fmt("    ctx->lo = %s;", reg(in.rs()).c_str())); return;
      case 0x18: case 0x19: case 0x1A: case 0x1B: {
        const std::string rs = reg(in.rs()), rt = reg(in.rt());
        fb_writeback();
        calls_ = true;
        if (f == 0x18) {
          line(fmt("    { const int32_t a_ = int32_t(%s); const int64_t p_ = int64_t(a_) * int64_t(int32_t(%s)); ctx->hi = uint32_t(uint64_t(p_) >> 32); ctx->lo = uint32_t(p_); RC_MULDIV_SET(RC_MULT_LAT_S(a_)); }",
                   rs.c_str(), rt.c_str()));
        } else if (f == 0x19) {
          line(fmt("    { const uint32_t a_ = %s; const uint64_t p_ = uint64_t(a_) * uint64_t(%s); ctx->hi = uint32_t(p_ >> 32); ctx->lo = uint32_t(p_); RC_MULDIV_SET(RC_MULT_LAT_U(a_)); }",
                   rs.c_str(), rt.c_str()));
        } else {
          line(fmt("    { const PsxDivResult d_ = psx_div_%c(%s, %s); ctx->lo = d_.lo; ctx->hi = d_.hi; RC_MULDIV_SET(37); }",
                   f == 0x1A ? 's' : 'u', rs.c_str(), rt.c_str()));
        }
        // The charge may have run a device service.
        line("    rc_qk_ = false; rc_sm_ = false;");
        return;
      }
      default:
        break;
    }
    const std::string rs = reg(in.rs()), rt = reg(in.rt());
    switch (f) {
      case 0x00: set_reg(rd, fmt("%s << %u", rt.c_str(), in.sa())); return;
      case 0x02: set_reg(rd, fmt("%s >> %u", rt.c_str(), in.sa())); return;
      case 0x03: set_reg(rd, fmt("uint32_t(int32_t(%s) >> %u)", rt.c_str(), in.sa())); return;
      case 0x04: set_reg(rd, fmt("%s << (%s & 31)", rt.c_str(), rs.c_str())); return;
      case 0x06: set_reg(rd, fmt("%s >> (%s & 31)", rt.c_str(), rs.c_str())); return;
      case 0x07: set_reg(rd, fmt("uint32_t(int32_t(%s) >> (%s & 31))", rt.c_str(), rs.c_str())); return;
      case 0x20: case 0x21: set_reg(rd, fmt("%s + %s", rs.c_str(), rt.c_str())); return;
      case 0x22: case 0x23: set_reg(rd, fmt("%s - %s", rs.c_str(), rt.c_str())); return;
      case 0x24: set_reg(rd, fmt("%s & %s", rs.c_str(), rt.c_str())); return;
      case 0x25: set_reg(rd, fmt("%s | %s", rs.c_str(), rt.c_str())); return;
      case 0x26: set_reg(rd, fmt("%s ^ %s", rs.c_str(), rt.c_str())); return;
      case 0x27: set_reg(rd, fmt("~(%s | %s)", rs.c_str(), rt.c_str())); return;
      case 0x2A: set_reg(rd, fmt("uint32_t(int32_t(%s) < int32_t(%s))", rs.c_str(), rt.c_str())); return;
      case 0x2B: set_reg(rd, fmt("uint32_t(%s < %s)", rs.c_str(), rt.c_str())); return;
      default: return;  // (the reserved function codes raise an exception: emit_trap)
    }
  }

  // Records the scoreboard a fast body leaves on an edge from a to block
  // start t (weighed by edge_weights).
  void note_edge(uint32_t a, uint32_t t, bool fall = false) {
    if (!is_block_start(t)) return;
    edges_.push_back(FastEdge{a, t, BoardGuess{fb.a, fb.p, fb.t}, t == cur_block_, cur_block_, fall});
  }

  // The weight of each recorded edge per target and scoreboard. An edge
  // runs about as often as the loops around it: each loop (the span from a
  // backward edge's target to the edge) that holds both its ends multiplies
  // its weight by 16, so the way round an inner loop outweighs the way into
  // it, and a loop's own back edge outweighs the way in. A block's back edge
  // to itself that leaves the block's own guess is not counted: a body that
  // keeps the scoreboard as it found it (a loop without loads keeps its
  // absorb slot) leaves whatever it was guessed for, so only the ways in
  // tell which guess its first round finds.
  std::map<uint32_t, std::map<BoardGuess, int64_t>> edge_weights() const {
    std::vector<std::pair<uint32_t, uint32_t>> loops;
    for (const FastEdge& e : edges_) {
      if (e.to <= e.from) loops.emplace_back(e.to, e.from);
    }
    std::sort(loops.begin(), loops.end());
    loops.erase(std::unique(loops.begin(), loops.end()), loops.end());
    std::map<uint32_t, std::map<BoardGuess, int64_t>> w;
    for (const FastEdge& e : edges_) {
      const uint32_t lo = std::min(e.from, e.to), hi = std::max(e.from, e.to);
      int depth = 0;
      for (const auto& [h, t] : loops) depth += h <= lo && hi <= t;
      if (e.self) {
        auto g = guess_.find(e.to);
        if (g != guess_.end() && g->second == e.left) continue;
      }
      w[e.to][e.left] += int64_t(1) << (4 * std::min(depth, 12));
    }
    return w;
  }

  // The way from a fast body's transfer at a to t, after the interrupt
  // check at t. When t has a fast body whose guess is the scoreboard this
  // body leaves and the check was quiet (nothing else ran), the guard is
  // known to hold and is skipped.
  std::string fast_go(uint32_t a, uint32_t t) {
    note_edge(a, t);
    auto g = guess_.find(t);
    // A warm ring edge left its registers in the locals: every way from it
    // but the quiet one on round the ring writes them back first.
    const std::string& wb = ring_wb_;
    if (!is_block_start(t) || g == guess_.end() || g->second != BoardGuess{fb.a, fb.p, fb.t}) {
      return fmt("{ %s%sRC_CHECK_AT(0x%08Xu); %s }", wb.c_str(), ring_count().c_str(), t, go(t).c_str());
    }
    std::string slice;
    if (flavour == Flavour::Game || flavour == Flavour::StaticOverlay) {
      slice = fmt("if (g_psx_precise_slice) { if (RC_SLICE(0x%08Xu, %uu)) RC_EXIT(); rc_qk_ = false; rc_sm_ = false; } ", t,
                  block_length(t));
    }
    std::string warm;
    // A ring block's edge on to the next block of its ring, and an edge
    // into a ring block other than the head from anywhere else (that round
    // did not start at the head: st_ keeps it out of the warm copies).
    auto rn = ring_next_.find(cur_block_);
    const bool ring_on = rn != ring_next_.end() && rn->second == t;
    auto rh = ring_head_.find(t);
    const std::string enter = rh != ring_head_.end() && rh->second != t && !ring_on ? "st_ = true; " : "";
    std::string again;
    if (ring_on) {
      (warm_ ? ring_warm_exit_ : ring_cold_exit_)[cur_block_] = fb;
      // Into the warm copies: the registers they hold in the locals for
      // the whole stay (a warm copy holds them already).
      const std::string loads = reg_loads(ring_valid_[t] | live_in_mask(t));
      const bool closing = rh->second == t;
      std::string zt = zero_test(warm_zero_slots(t));
      if (!zt.empty()) zt += " && ";
      if (warm_) {
        // From a warm copy on round the ring: the previous check was quiet
        // and only the ring's warm copies ran since. After a full check
        // that was quiet with nothing serviced the ring goes on warm too;
        // else it goes on cold, and (past the head) that round is not whole.
        again = fmt("if (!srv_ && %sRC_RING_AGAIN_QUIET()) { %sgoto W_%08X; } %sRC_RING_COUNT(); ", zt.c_str(),
                    loads.c_str(), t, wb.c_str());
        warm = fmt("if (!srv_ && %s!g_psx_precise_slice) { wk_ = ~0u; RC_RING_ENTER(); %sgoto W_%08X; } %s", zt.c_str(),
                   loads.c_str(), t, closing ? "" : "st_ = true; ");
      } else if (closing) {
        // The end of a cold round from the head: a whole round ran with
        // every fetch found cached, every store plain and nothing serviced.
        const std::string cold = live_in_loads(t);
        again = fmt("if (rc_qk_ && !srv_ && !g_psx_precise_slice && RC_CHECK_AGAIN_QUIET()) { if (%s!st_) { wk_ = ~0u; "
                    "RC_RING_ENTER(); %sgoto W_%08X; } %sgoto F_%08X; } ",
                    zt.c_str(), loads.c_str(), t, cold.c_str(), t);
        warm = fmt("if (!srv_ && !st_ && %s!g_psx_precise_slice) { wk_ = ~0u; RC_RING_ENTER(); %sgoto W_%08X; } ",
                   zt.c_str(), loads.c_str(), t);
      } else {
        warm = "st_ |= !rc_qk_; ";
      }
    }
    const bool stay = self_stay_.count(t) && t == cur_block_;
    if (t == cur_block_) {
      self_loop_ = true;
      self_exit_ = fb;
      // Nothing ran since this body's own checks: its warm copy may go on.
      if (warm_blocks_.count(t)) {
        const std::string loads = stay ? reg_loads(ring_valid_[t] | live_in_mask(t)) : live_in_loads(t);
        std::string zt = stay ? zero_test(warm_zero_slots(t)) : std::string();
        if (!zt.empty()) zt += " && ";
        warm = fmt("if (!srv_ && %s%s%s!g_psx_precise_slice) { wk_ = ~0u; %s%s%sgoto W_%08X; } ", stores_ ? "!st_ && " : "",
                   gte_blocks_.count(t) ? "rc_gq_ && " : "", zt.c_str(), bulk_loop(t, a) ? "wz_ = false; " : "", stay ? "RC_RING_ENTER(); " : "", loads.c_str(), t);
      }
    }
    // From the warm copy back to itself: the previous check was quiet and
    // nothing but this body ran since, so only the poll count can make this
    // one different.
    if (warm_ && t == cur_block_ && warm_blocks_.count(t)) {
      if (stay) {
        std::string zt = zero_test(warm_zero_slots(t));
        if (!zt.empty()) zt += " && ";
        again = fmt("if (!srv_ && %sRC_RING_AGAIN_QUIET()) { goto W_%08X; } %sRC_RING_COUNT(); ", zt.c_str(), t, wb.c_str());
      } else {
        again = fmt("if (!srv_ && %sRC_CHECK_AGAIN_QUIET()) { %s%sgoto W_%08X; } ", gte_blocks_.count(t) ? "rc_gq_ && " : "",
                    bulk_rb_ ? bulk_code(t, a).c_str() : "", live_in_loads(t).c_str(), t);
      }
    }
    // After a quiet check with nothing but fast bodies run since (no call,
    // no device service), the state the check reads is unchanged: only the
    // poll count can make this one different.
    // (Not on a warm block's own back edge from its first round: the
    // quiet check there leads into the warm copy.)
    if (again.empty() && !(t == cur_block_ && warm_blocks_.count(t))) {
      again = fmt("%sif (rc_qk_ && !srv_ && !g_psx_precise_slice && RC_CHECK_AGAIN_QUIET()) { %s%sgoto F_%08X; } ",
                  ring_count().c_str(), enter.c_str(), live_in_loads(t).c_str(), t);
    }
    // (The quiet way round the ring writes back only past its own goto.)
    const std::string lead = warm_ && (ring_on || stay) ? std::string() : wb;
    return fmt("{ %s%sif (RC_CHECK_QUIET_AT(0x%08Xu)) { rc_qk_ = !srv_ && !g_psx_precise_slice; rc_sm_ = rc_sm_ && rc_qk_; %s%s%s%sgoto F_%08X; } goto L_%08X; }",
               lead.c_str(), again.c_str(), t, warm.c_str(), slice.c_str(), enter.c_str(), live_in_loads(t).c_str(), t, t);
  }

  // Loads the registers t's fast body expects in the locals that this body
  // does not hold (the context is current: the body has written back).
  std::string live_in_loads(uint32_t t) const { return reg_loads(live_in_mask(t)); }
  uint32_t live_in_mask(uint32_t t) const {
    auto it = live_in_.find(t);
    return it == live_in_.end() ? 0u : it->second;
  }
  // Loads the registers of mask that this body does not hold.
  std::string reg_loads(uint32_t mask) const {
    std::string s;
    for (uint32_t r = 1; r < 32; ++r) {
      if ((mask >> r & 1) && !(loaded_ >> r & 1)) s += fmt("r%u_ = ctx->gpr[%u]; ", r, r);
    }
    return s;
  }

  bool fetch_at(uint32_t a, bool block_start) const { return block_start || fetch_every(a) || (a & 0xF) == 0; }

  // A control transfer with its delay slot; false when the fast body
  // cannot run it (the caller hands over before it).
  bool fast_transfer(uint32_t a, uint32_t w) {
    const Insn in{w};
    const Kind k = classify(w);
    uint32_t sw = 0;
    code.word_at(a + 4, &sw);
    const Insn si{sw};
    const uint32_t link = (k == Kind::BranchLink || k == Kind::Call) ? 31u : (k == Kind::CallReg ? in.rd() : 0u);
    if (mod_insns.count(a) || si.op() == 0x12 || !fast_capable(a + 4, sw)) return false;
    const bool slot_mem = is_fast_load(si.op()) || is_fast_store(si.op());
    if (slot_mem && link != 0 && si.rs() == link) return false;
    line(fmt("    // %08X: %08X", a, w));
    // Everything that could stop the slot is tested before the transfer.
    std::string conds;
    auto add = [&](const std::string& c) {
      if (c.empty()) return;
      conds += conds.empty() ? c : " && " + c;
    };
    if (fetch_at(a + 4, false) && !warm_) add(fmt("RC_FETCH_FREE(0x%08Xu)", a + 4));
    if ((k == Kind::JumpReg || k == Kind::CallReg) && !checked()) add(fmt("(%s & 3u) == 0", reg(in.rs()).c_str()));
    if (slot_mem) add(mem_ok(si.op(), fmt("%s + 0x%08Xu", reg(si.rs()).c_str(), uint32_t(si.simm())), a + 4));
    if (!conds.empty()) line(fmt("    if (!(%s)) %s", conds.c_str(), bail_code(a).c_str()));
    const std::string t = fb_step(step_mask(w));
    if (!t.empty()) line("   " + t);
    const std::string rs = reg(in.rs()), rt = reg(in.rt());
    line("    {");
    switch (k) {
      case Kind::Branch:
      case Kind::BranchLink: {
        std::string cond;
        switch (in.op()) {
          case 0x04: cond = fmt("%s == %s", rs.c_str(), rt.c_str()); break;
          case 0x05: cond = fmt("%s != %s", rs.c_str(), rt.c_str()); break;
          case 0x06: cond = fmt("int32_t(%s) <= 0", rs.c_str()); break;
          case 0x07: cond = fmt("int32_t(%s) > 0", rs.c_str()); break;
          default: cond = fmt("int32_t(%s) %s 0", rs.c_str(), (in.rt() & 1) ? ">=" : "<"); break;
        }
        line(fmt("    const bool t_ = %s;", cond.c_str()));
        if (k == Kind::BranchLink) set_reg(31, fmt("0x%08Xu", a + 8));
        break;
      }
      case Kind::JumpReg:
        line(fmt("    const uint32_t t_ = %s;", rs.c_str()));
        break;
      case Kind::CallReg:
        line(fmt("    const uint32_t t_ = %s;", rs.c_str()));
        set_reg(in.rd(), fmt("0x%08Xu", a + 8));
        break;
      case Kind::Call:
        set_reg(31, fmt("0x%08Xu", a + 8));
        break;
      default:
        break;
    }
    fast_plain(a + 4, sw, true);
    if (!warm_) block_written_[cur_block_] |= dirty_;
    // A warm ring edge keeps the registers in the locals: its ways out
    // write them back (fast_go), and so does a device service in its flush.
    const bool keep = ring_warm() && (k == Kind::Branch || k == Kind::Jump);
    if (keep) ring_wb_ = wb_code();
    else sync();
    fb_writeback();
    // A warm copy of a fill or copy loop started from the board its round
    // leaves notes the round's cycles for the bulk step.
    bulk_rb_ = warm_ && warm_start_ != nullptr && k == Kind::Branch && in.btarget(a) == cur_block_ &&
               bulk_loop(cur_block_, a);
    if (bulk_rb_) line("    const uint32_t rb_ = bat_;");
    // A ring's warm edge is written twice, once past a quiet flush and once
    // past a device service, each with srv_ a constant: the way round the
    // ring then tests no flag kept across the service's call.
    const bool two = ring_warm();
    if (keep && !ring_wb_.empty()) {
      line("    if (!RC_RING_DUE()) { const bool srv_ = false;");
    } else if (two) {
      line("    if (!RC_FLUSH_RING()) { const bool srv_ = false;");
    } else {
      // (A GTE block's warm copy may have charged through the batch in a
      // service that did not take its quiet path.)
      line(warm_ && !gte_blocks_.count(cur_block_) ? "    const bool srv_ = RC_FLUSH_AGAIN();"
                                                    : "    const bool srv_ = RC_FLUSH_CHAIN();");
    }
    const size_t edge_at = out.size();
    switch (k) {
      case Kind::Branch: {
        // In a warm copy of a ring or self stay the way on round it is the
        // likely one (see kRcRingStayProbability).
        const char* cond = "t_";
        if (two) {
          auto rn = ring_next_.find(cur_block_);
          auto on = [&](uint32_t t) {
            return (rn != ring_next_.end() && rn->second == t) || (self_stay_.count(t) && t == cur_block_);
          };
          if (on(in.btarget(a)) && !on(a + 8)) cond = "__builtin_expect(t_, 1)";
          if (on(a + 8) && !on(in.btarget(a))) cond = "__builtin_expect(t_, 0)";
        }
        line(fmt("    if (%s) %s", cond, fast_go(a, in.btarget(a)).c_str()));
        line("    " + fast_go(a, a + 8));
        break;
      }
      case Kind::BranchLink:
        line(fmt("    if (t_) { %sRC_CHECK_AT(0x%08Xu); ctx->pc = 0x%08Xu; RC_EXIT(); }", ring_count().c_str(), in.btarget(a),
                 in.btarget(a)));
        line("    " + fast_go(a, a + 8));
        break;
      case Kind::Jump:
        line("    " + fast_go(a, in.jtarget(a)));
        break;
      case Kind::Call:
        line(fmt("    %sRC_CHECK_AT(0x%08Xu); ctx->pc = 0x%08Xu; RC_EXIT();", ring_count().c_str(), in.jtarget(a),
                 in.jtarget(a)));
        break;
      default:
        line("    " + ring_count() + "RC_CHECK_AT(t_); ctx->pc = t_; RC_EXIT();");
        break;
    }
    if (two) {
      // Every way of the edge ends in a goto or an exit: neither copy falls
      // through.
      const std::string edge = out.substr(edge_at);
      line(keep && !ring_wb_.empty() ? "    } else { " + ring_wb_ + "RC_RING_SERVICE(); const bool srv_ = true;"
                                     : std::string("    } else { const bool srv_ = true;"));
      out += edge;
      line("    }");
    }
    bulk_rb_ = false;
    if (keep) {
      ring_wb_.clear();
      dirty_ = 0;
    }
    line("    }");
    return true;
  }

  // The fast body of the block starting at x, for the scoreboard guess g.
  void emit_fast_block(uint32_t x, const BoardGuess& g) {
    auto rh = ring_head_.find(x);
    const bool ring_inner = rh != ring_head_.end() && rh->second != x;
    if (!warm_) {
      line(fmt("    if (RC_BOARD_IS(%du, %du, %uu)) { rc_qk_ = false; rc_sm_ = false;%s", g.a, g.p, g.t,
               ring_inner ? " st_ = true;" : ""));
    }
    invalidate();
    fb = FastBoard{};
    fb.a = fb.a_ctx = g.a;
    fb.p = fb.p_ctx = g.p;
    fb.t = fb.t_ctx = g.t;
    if (warm_start_ != nullptr) fb = *warm_start_;
    cur_block_ = x;
    if (warm_ && warm_start_ != nullptr && ring_warm()) {
      if (self_stay_.count(x)) warm_zero_ = zero_slots(fb);
      fb = zero_start(fb);
    }
    // What the context holds at the way in: the clean constant slots (a
    // warm copy's zeroed ones were tested 0 on the way in, after the
    // write-back).
    for (int k = 0; k <= 32; ++k) {
      fb.mem_known[k] = fb.kind[k] == FastBoard::Const && !fb.dirty[k];
      fb.mem_val[k] = fb.val[k];
    }
    gte_rem_ = -1;
    gte_waited_ = false;
    gte_room_ = false;
    calls_ = false;
    gte_ops_ = false;
    self_loop_ = false;
    stores_ = false;
    {
      auto it = live_in_.find(x);
      if (it != live_in_.end() && it->second != 0) {
        if (!warm_) line("    " + live_in_loads(x));
        loaded_ = it->second;
      }
      if (ring_warm()) {
        loaded_ |= ring_valid_[x];
        dirty_ = ring_dirty_[x];
      }
    }
    line(fmt("  %c_%08X:", warm_ ? 'W' : 'F', x));
    if (gte_blocks_.count(x)) line("    rc_gq_ = true;");
    if (!warm_ && (warm_blocks_.count(x) || (rh != ring_head_.end() && !ring_inner))) line("    st_ = false;");
    for (uint32_t a = x;; a += 4) {
      if (a != x && xlabels_.count(a)) {
        // Running on into a block of another part.
        fb_writeback();
        sync();
        line("    " + ring_count() + cross(a));
        break;
      }
      if (a != x && is_block_start(a)) {
        fb_writeback();
        sync();
        note_edge(a - 4, a, true);
        auto g = guess_.find(a);
        if (g != guess_.end() && g->second == BoardGuess{fb.a, fb.p, fb.t}) {
          if (flavour == Flavour::Game || flavour == Flavour::StaticOverlay) {
            line(fmt("    if (g_psx_precise_slice) { if (RC_SLICE(0x%08Xu, %uu)) RC_EXIT(); rc_qk_ = false; rc_sm_ = false; }",
                     a, block_length(a)));
          }
          // (A ring's edges are transfers: running on into a ring block
          // other than its head is a way in from outside the ring.)
          auto ah = ring_head_.find(a);
          const char* enter = ah != ring_head_.end() && ah->second != a ? "st_ = true; " : "";
          line(fmt("    %s%sgoto F_%08X;", enter, live_in_loads(a).c_str(), a));
        } else {
          line(fmt("    goto L_%08X;", a));
        }
        break;
      }
      if (!cur->normal.count(a) || cur->unsupported.count(a)) {
        line("    " + bail_code(a));
        break;
      }
      uint32_t w = 0;
      code.word_at(a, &w);
      const Kind k = classify(w);
      if (k == Kind::Break || k == Kind::Trap || (k == Kind::Plain && !fast_capable(a, w))) {
        line("    " + bail_code(a));
        break;
      }
      if (fetch_at(a, a == x) && !warm_) line(fmt("    if (!RC_FETCH_FREE(0x%08Xu)) %s", a, bail_code(a).c_str()));
      if (k == Kind::Plain) {
        fast_plain(a, w, false);
        continue;
      }
      if (!fast_transfer(a, w)) line("    " + bail_code(a));
      break;
    }
    if (warm_) return;
    // A block that loops to itself without calling anything gets a warm
    // copy, entered from its own back edge when nothing else ran in between
    // (no device service, a quiet interrupt check, no precise slicing): the
    // fetches of its lines still hit, and the modes its loads test are
    // unchanged.
    if (warm_blocks_.count(x)) {
      // The warm copy starts from the countdowns the first round leaves
      // when its own round leaves the same; else from the guess alone.
      const FastBoard entry = self_exit_;
      const size_t mark = out.size();
      warm_ = true;
      warm_start_ = &entry;
      emit_fast_block(x, g);
      warm_start_ = nullptr;
      const bool stay = self_stay_.count(x) != 0;
      warm_zero_ = 0;
      if (!(stay ? zero_match(self_exit_, entry) : self_exit_ == entry)) {
        out.resize(mark);
        emit_fast_block(x, g);
      }
      warm_ = false;
    } else if (ring_next_.count(x)) {
      auto st = ring_start_.find(x);
      warm_ = true;
      warm_start_ = st != ring_start_.end() ? &st->second : nullptr;
      emit_fast_block(x, g);
      warm_start_ = nullptr;
      warm_ = false;
    }
    line("    }");
  }

  // Finds the rings among the fast bodies (from the edges of the last
  // emission, without warm copies): from each block, in address order, a
  // cycle of 2 to kRingBlocks blocks through chained transfers, each
  // block without calls, without an edge to itself and with exactly one
  // edge target inside the cycle. The lowest block is the head.
  static constexpr size_t kRingBlocks = 4;
  // The store instructions (of every kind, coprocessor stores too) in the
  // blocks of a ring or self stay.
  // A stay with one store leaves the store's debug pc out of its warm copy:
  // every way into the stay follows a whole round of it, which ran that
  // store and set the pc, and nothing within the stay sets another (its
  // device services write no store pc), so every later write of it would
  // write the value it holds.
  uint32_t stay_store_count(const std::vector<uint32_t>& blocks) const {
    uint32_t n = 0;
    for (uint32_t b : blocks) {
      const uint32_t len = block_length(b);
      for (uint32_t i = 0; i < len; ++i) {
        uint32_t w = 0;
        code.word_at(b + 4 * i, &w);
        const uint32_t op = w >> 26;
        if ((op >= 0x28 && op <= 0x2E) || (op >= 0x38 && op <= 0x3B)) ++n;
      }
    }
    return n;
  }
  void find_rings() {
    ring_next_.clear();
    ring_head_.clear();
    std::map<uint32_t, std::vector<const FastEdge*>> out_edges;
    std::set<uint32_t> no;
    for (const FastEdge& e : edges_) {
      out_edges[e.block].push_back(&e);
      if (e.self) no.insert(e.block);
    }
    auto chained = [&](const FastEdge& e) {
      auto g = guess_.find(e.to);
      return !e.fall && g != guess_.end() && g->second == e.left;
    };
    auto usable = [&](uint32_t b) {
      auto c = block_calls_.find(b);
      return guess_.count(b) && !no.count(b) && !warm_blocks_.count(b) && !ring_head_.count(b) &&
             c != block_calls_.end() && !c->second;
    };
    // Whether the blocks of path, in order, form a ring.
    auto ring = [&](const std::vector<uint32_t>& path) {
      const std::set<uint32_t> in(path.begin(), path.end());
      for (size_t i = 0; i < path.size(); ++i) {
        const uint32_t next = path[(i + 1) % path.size()];
        for (const FastEdge* e : out_edges[path[i]]) {
          if (!in.count(e->to)) continue;
          if (e->to != next || !chained(*e)) return false;
        }
      }
      return true;
    };
    std::vector<uint32_t> path;
    std::function<bool(uint32_t)> walk = [&](uint32_t b) {
      for (const FastEdge* e : out_edges[b]) {
        if (!chained(*e)) continue;
        if (e->to == path.front() && path.size() >= 2 && ring(path)) return true;
        if (e->to <= path.front() || path.size() >= kRingBlocks || !usable(e->to) ||
            std::find(path.begin(), path.end(), e->to) != path.end()) {
          continue;
        }
        path.push_back(e->to);
        if (walk(e->to)) return true;
        path.pop_back();
      }
      return false;
    };
    ring_dirty_.clear();
    ring_valid_.clear();
    self_stay_.clear();
    one_store_stay_.clear();
    for (const FastEdge& e : edges_) {
      if (!e.self || !warm_blocks_.count(e.block) || bulk_loop(e.block, e.from) || gte_blocks_.count(e.block)) continue;
      self_stay_.insert(e.block);
      if (stay_store_count({e.block}) == 1) one_store_stay_.insert(e.block);
      auto w = block_written_.find(e.block);
      ring_dirty_[e.block] = w != block_written_.end() ? w->second : 0u;
      ring_valid_[e.block] = ring_dirty_[e.block] | live_in_mask(e.block);
    }
    for (uint32_t h : fast_blocks_) {
      if (!usable(h)) continue;
      path.assign(1, h);
      if (!walk(h)) continue;
      uint32_t dirty = 0, valid = 0;
      for (uint32_t b : path) {
        auto w = block_written_.find(b);
        auto l = live_in_.find(b);
        dirty |= w != block_written_.end() ? w->second : 0u;
        valid |= l != live_in_.end() ? l->second : 0u;
      }
      const bool one_store = stay_store_count(path) == 1;
      for (size_t i = 0; i < path.size(); ++i) {
        if (one_store) one_store_stay_.insert(path[i]);
        ring_next_[path[i]] = path[(i + 1) % path.size()];
        ring_head_[path[i]] = h;
        ring_dirty_[path[i]] = dirty;
        ring_valid_[path[i]] = valid | dirty;
      }
    }
  }

  // The warm copies' start scoreboards from the last emission's ring
  // edges; true when they are the ones that emission used.
  bool settle_ring_starts() {
    std::map<uint32_t, FastBoard> starts;
    for (const auto& [b, next] : ring_next_) {
      const bool closing = ring_head_.at(next) == next;
      const auto& exits = closing ? ring_cold_exit_ : ring_warm_exit_;
      auto e = exits.find(b);
      if (e == exits.end() || ring_loose_.count(next)) continue;
      // The head is entered from the cold round's end and from the last
      // warm copy: when they leave different scoreboards, the head's warm
      // copy starts from its guess alone.
      if (closing) {
        auto w = ring_warm_exit_.find(b);
        auto s = ring_start_.find(next);
        if (s != ring_start_.end() && (w == ring_warm_exit_.end() || !zero_match(w->second, s->second))) {
          ring_loose_.insert(next);
          continue;
        }
      }
      starts[next] = e->second;
    }
    bool same = starts.size() == ring_start_.size();
    for (const auto& [b, f] : starts) {
      auto s = ring_start_.find(b);
      same = same && s != ring_start_.end() && s->second == f;
    }
    ring_start_ = std::move(starts);
    ring_warm_exit_.clear();
    ring_cold_exit_.clear();
    return same;
  }

  // The warm stays as functions of their own. A self loop's or a ring's
  // warm copies run long stays on a handful of values (the held registers,
  // the cycle count, the next service cycle, the RAM base); inside the large
  // guest function they compete with every other block's values for the
  // host registers, and the compiler spills some of them on the stay's hot
  // path. Each group of warm copies that jump to one another (one for a self
  // loop, the ring's for a ring) moves into a static function that takes
  // the function locals its code uses by copy, runs the stay, and on the way
  // out copies them back and returns which way it left: the guest function
  // calls it where the warm copies were and takes that way in a switch.
  // The code of the stay is unchanged; only its ways out leave the function
  // first. A group whose code does anything else (its own labels, returns)
  // stays where it is.
  struct StayVar {
    std::string name, type, field;
  };
  static bool stay_var(const std::string& id, StayVar* v) {
    if (id.size() < 2 || id.back() != '_') return false;
    const std::string s = id.substr(0, id.size() - 1);
    static const std::map<std::string, std::string> kScalar = {
        {"bat", "uint32_t"}, {"wk", "uint32_t"}, {"ql", "uint32_t"}, {"q0", "uint32_t"}, {"rm", "uint32_t"},
        {"cc", "uint64_t"},  {"ns", "uint64_t"}, {"ram", "uint8_t*"}, {"st", "bool"},     {"wz", "bool"}};
    auto it = kScalar.find(s);
    if (it != kScalar.end()) {
      *v = StayVar{id, it->second, s};
      return true;
    }
    const bool lc = s.rfind("lc", 0) == 0;
    const size_t p = lc ? 2 : (s[0] == 'r' ? 1 : 0);
    if (p == 0 || p >= s.size() || s.size() - p > 2) return false;
    for (size_t i = p; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
    }
    const int n = std::atoi(s.c_str() + p);
    if (lc ? n > 32 : (n < 1 || n > 31)) return false;
    *v = StayVar{id, lc ? "uint8_t" : "uint32_t", fmt("%s[%d]", lc ? "lc" : "r", n)};
    return true;
  }
  // The gotos of a piece of code: (position, length, label).
  struct GotoAt {
    size_t at, len;
    std::string label;
  };
  static std::vector<GotoAt> gotos_in(const std::string& c) {
    std::vector<GotoAt> v;
    for (size_t at = 0; (at = c.find("goto ", at)) != std::string::npos; at += 5) {
      const size_t l = at + 5;
      if (l + 11 > c.size() || c[l + 1] != '_' || c[l + 10] != ';') continue;
      v.push_back(GotoAt{at, 16, c.substr(l, 10)});
    }
    return v;
  }
  // Every occurrence of pat in s replaced by rep (rep is not scanned again).
  static std::string replace_all(const std::string& s, const std::string& pat, const std::string& rep) {
    std::string o;
    size_t from = 0;
    for (size_t at; (at = s.find(pat, from)) != std::string::npos; from = at + pat.size()) {
      o.append(s, from, at - from);
      o += rep;
    }
    o.append(s, from, std::string::npos);
    return o;
  }
  // The unchecked rounds of a warm stay whose blocks form one cycle (each
  // block's only way on round is to the next, the last one's to the first):
  // when the cycles left before the next service cycle (cc_) and the quiet
  // checks left before the polling one (ql_) cover n whole rounds, the
  // n / 2 whole pairs of them run in two copies of the blocks (X_ labels
  // for a pair's first round, Y_ for its second) whose edges neither take
  // their cycles off cc_ nor count ql_ down nor test either; one count of
  // the pairs left (nr_) is all the copies keep, tested once a pair, and
  // cc_ and ql_ hold their values at the first of the rounds. A way out of
  // a copy first brings them to where the checked rounds would have them
  // (the rounds run since, 2 * (nr0_ - nr_) and one more in the Y_ copy,
  // times a round's cycles and checks, and the part of this round before
  // it), so every way out, and the counts it makes, are those of the
  // checked rounds. The checked blocks' way round to the first block goes
  // through B_, which works the n out; with less than one whole pair left
  // the checked blocks go on as before (a device service or the polling
  // check falls within the next two rounds, or a stream's page or span
  // ends).
  // Only made when every edge's cycles are a constant, the edge's own add
  // before RC_RING_DUE (any other add to bat_ is on a way out, after its
  // count), so that a round's cycles are known. members' code is updated
  // (their way round to the first block); false, with nothing changed,
  // when the blocks do not have that form.
  // The loads and stores of a round of the blocks in order whose address
  // moves by the same step every round: each one's base register is
  // changed within the round only by adds of a constant to itself (addiu
  // r, r, k), so that in round k its address is the first round's plus k
  // times the round's sum of those adds. A round whose blocks change the
  // base any other way has no such access for it.
  struct RoundAccess {
    uint32_t pc, base, width;
    int32_t offset;  // the address less the base register at the round's start
    int32_t step;    // the address's move from one round to the next
    bool store;
  };
  static uint32_t written_gpr(uint32_t w) {
    const Insn in{w};
    switch (in.op()) {
      case 0x00:
        switch (in.fn()) {
          case 0x08: case 0x0C: case 0x0D: case 0x11: case 0x13: case 0x18: case 0x19: case 0x1A: case 0x1B:
            return 0;
          default:
            return in.rd();
        }
      case 0x01: return (in.rt() & 0x1E) == 0x10 ? 31u : 0u;
      case 0x03: return 31;
      case 0x10: case 0x12: return (in.rs() == 0 || in.rs() == 2) ? in.rt() : 0u;
      default:
        if ((in.op() >= 0x08 && in.op() <= 0x0F) || (in.op() >= 0x20 && in.op() <= 0x26)) return in.rt();
        return 0;
    }
  }
  std::vector<RoundAccess> round_accesses(const std::vector<uint32_t>& order) const {
    int64_t delta[32] = {};
    uint32_t varying = 0;
    std::vector<RoundAccess> acc;
    for (uint32_t b : order) {
      const uint32_t len = block_length(b);
      for (uint32_t i = 0; i < len; ++i) {
        uint32_t w = 0;
        if (!code.word_at(b + 4 * i, &w)) return {};
        const Insn in{w};
        const uint32_t op = in.op();
        uint32_t width = 0;
        switch (op) {
          case 0x20: case 0x24: case 0x28: width = 1; break;
          case 0x21: case 0x25: case 0x29: width = 2; break;
          case 0x23: case 0x2B: width = 4; break;
          default: break;
        }
        if (width != 0 && in.rs() != 0) {
          acc.push_back(RoundAccess{b + 4 * i, in.rs(), width, int32_t(delta[in.rs()] + in.simm()), 0, op >= 0x28});
        }
        const uint32_t r = written_gpr(w);
        if (r == 0) continue;
        if (op == 0x09 && in.rs() == r) {
          delta[r] += in.simm();
        } else {
          varying |= 1u << r;
        }
      }
    }
    std::vector<RoundAccess> out;
    for (RoundAccess a : acc) {
      const int64_t step = delta[a.base];
      if ((varying >> a.base & 1) || step < -0x10000 || step > 0x10000 || step % int64_t(a.width) != 0) continue;
      a.step = int32_t(step);
      out.push_back(a);
    }
    return out;
  }

  // The unchecked rounds' copies of the blocks, one per round of a group
  // (see unchecked_rounds), and their labels' letters. Two: a group of
  // four runs the benchmark's sort some 4 % faster again for some 6 % more
  // text in a program with many such loops.
  static constexpr uint32_t kRoundCopies = 2;
  static constexpr char kRoundCopyLabels[] = "XYZV";
  static_assert(kRoundCopies >= 1 && kRoundCopies < sizeof(kRoundCopyLabels));
  bool unchecked_rounds(const std::vector<uint32_t>& members, std::map<uint32_t, std::string>& body,
                        std::string* out, std::string* decls) const {
    const std::string due = "if (!RC_RING_DUE())";
    const std::string on = "RC_RING_AGAIN_QUIET()) { goto W_";
    const uint32_t head = members.front();
    std::map<uint32_t, uint32_t> next, cost;
    std::map<uint32_t, size_t> edge;
    for (uint32_t x : members) {
      const std::string& c = body[x];
      const size_t d = c.find(due);
      if (d == std::string::npos || c.find(due, d + 1) != std::string::npos) return false;
      if (c.find("RC_FLUSH_RING") != std::string::npos || c.find("goto X_") != std::string::npos ||
          c.find("  X_") != std::string::npos) {
        return false;
      }
      // The edge's cycles: "bat_ += <n>u;" with nothing but blanks up to the test.
      const size_t b = c.rfind("bat_ += ", d);
      if (b == std::string::npos) return false;
      size_t e = b + 8;
      uint64_t n = 0;
      while (e < d && std::isdigit(uint8_t(c[e]))) n = n * 10 + uint64_t(c[e++] - '0');
      if (e == b + 8 || n > 1000000 || c.compare(e, 2, "u;") != 0) return false;
      for (e += 2; e < d; ++e) {
        if (!std::isspace(uint8_t(c[e]))) return false;
      }
      for (size_t p = 0; (p = c.find("bat_", p)) != std::string::npos; p += 4) {
        if (p == b || (p > 0 && (std::isalnum(uint8_t(c[p - 1])) || c[p - 1] == '_'))) continue;
        const size_t k = c.rfind("RC_RING_COUNT();", p);
        if (c.compare(p, 8, "bat_ += ") != 0 || !std::isdigit(uint8_t(c[p + 8])) || k == std::string::npos ||
            c.find("goto ", k) < p) {
          return false;
        }
      }
      // The way on round: the same next block from every copy of the edge.
      bool found = false;
      for (size_t p = 0; (p = c.find("goto W_", p)) != std::string::npos; p += 7) {
        const size_t lead = on.size() - 7;
        if (p < lead || c.compare(p - lead, on.size(), on) != 0 || p + 16 > c.size() || c[p + 15] != ';') return false;
        const uint32_t y = uint32_t(std::strtoul(c.substr(p + 7, 8).c_str(), nullptr, 16));
        if (found && next[x] != y) return false;
        next[x] = y;
        found = true;
      }
      if (!found) return false;
      edge[x] = d;
      cost[x] = uint32_t(n);
    }
    std::vector<uint32_t> order;
    std::set<uint32_t> seen;
    for (uint32_t x = head; order.size() < members.size(); x = next[x]) {
      if (!next.count(x) || !seen.insert(x).second) return false;
      order.push_back(x);
    }
    if (next[order.back()] != head) return false;
    uint64_t round = 0;
    for (uint32_t x : order) round += cost[x];
    const uint32_t checks = uint32_t(order.size());
    if (round == 0) return false;
    // The rounds run in groups of kRoundCopies (pairs): the blocks are
    // written once per round of a group (X_ labels for its first round, Y_
    // for its second, ...), and nr_ counts the groups left, so that the
    // count is tested once a group and the host compiler reaches each
    // stream's later accesses at constant offsets from its pointer.
    constexpr uint32_t K = kRoundCopies;
    std::string copies[K];
    for (uint32_t odd = 0; odd < K; ++odd) {
    std::string& fast = copies[odd];
    const char lab = kRoundCopyLabels[odd];
    uint64_t before = odd * round;
    for (size_t i = 0; i < order.size(); ++i) {
      const uint32_t x = order[i];
      const std::string& c = body[x];
      const size_t d = edge[x];
      // The part of a way out of the copy that brings cc_ and ql_ to where
      // the checked rounds would have them at that point.
      auto at = [&](const std::string& part, uint64_t cyc) {
        const std::string ca = fmt("(%lluull * (nr0_ - nr_) + %lluu)", (unsigned long long)(K * round),
                                   (unsigned long long)cyc);
        const std::string qa = fmt("(%uu * (nr0_ - nr_) + %zuu)", K * checks, odd * checks + i);
        std::string t = replace_all(part, "RC_RING_COUNT()",
                                    fmt("rc_ring_count(q0_, ql_ - %s, cc_ - %s, ns_, sc_)", qa.c_str(), ca.c_str()));
        t = replace_all(t, "RC_RING_ENTER()", fmt("(RC_RING_ENTER(), cc_ += %s, ql_ += %s)", ca.c_str(), qa.c_str()));
        return replace_all(t, "goto O_;", fmt("{ cc_ -= %s; ql_ -= %s; goto O_; }", ca.c_str(), qa.c_str()));
      };
      std::string pre = at(c.substr(0, d), before);
      std::string post = at(c.substr(d), before + cost[x]);
      pre = replace_all(pre, fmt("  W_%08X:\n", x), fmt("  %c_%08X:\n", lab, x));
      // The edge takes the quiet copy of its ways alone (the one past a
      // device service is the same text after the service's own lines).
      const std::string quiet = " { const bool srv_ = false;\n";
      const size_t q = due.size(), s = post.find("\n    } else { ");
      if (post.compare(q, quiet.size(), quiet) != 0 || s == std::string::npos) return false;
      const std::string ways = post.substr(q + quiet.size(), s + 1 - q - quiet.size());
      const std::string served_at = " const bool srv_ = true;\n";
      const size_t served = post.find(served_at, s);
      if (served == std::string::npos) return false;
      const size_t served_end = served + served_at.size();
      if (post.compare(served_end, ways.size(), ways) != 0 ||
          post.compare(served_end + ways.size(), 6, "    }\n") != 0) {
        return false;
      }
      post = "bat_ = 0;" + quiet + ways + "    }\n" + post.substr(served_end + ways.size() + 6);
      const std::string from = fmt("%s%08X; }", on.c_str(), next[x]);
      const std::string to =
          next[x] != head ? fmt("true) { goto %c_%08X; }", lab, next[x])
          : odd + 1 < K   ? fmt("true) { goto %c_%08X; }", kRoundCopyLabels[odd + 1], head)
                          : fmt("true) { if (__builtin_expect(--nr_ != 0, 1)) { RC_X_STEP goto X_%08X; } cc_ -= %lluull * nr0_; "
                                "ql_ -= %uu * nr0_; goto W_%08X; }",
                                head, (unsigned long long)(K * round), K * checks, head);
      post = replace_all(post, from, to);
      fast += pre + post;
      before += cost[x];
    }
    }
    // The tests made for all the unchecked rounds at their way in: each
    // access whose address moves by a constant step is tested there for
    // the n rounds (aligned, in RAM; a store on the page the stay's last
    // plain store found plain as a whole), and n is cut to the rounds that
    // pass; the copy then makes no test of its own for it.
    // Such an access also reads or writes RAM through a host pointer of its
    // own (xpK_): the way in works out the host base for the n rounds (they
    // stay within one span of the RAM mask, rc_rounds_base) and points xpK_
    // at the first round's address, and the way round to the next round
    // moves it by the access's step. The access then takes neither a mask
    // nor the guest address, and the host compiler keeps the pointer in a
    // register as a plain induction variable.
    std::string proven, points, steps;
    uint32_t bases = 0;
    for (const RoundAccess& a : round_accesses(order)) {
      const std::string mark = fmt("RC_AT(0x%08Xu, ", a.pc);
      if (copies[0].find(mark) == std::string::npos) continue;
      for (std::string& fast : copies) fast = replace_all(fast, mark, "RC_PROVEN(");
      const std::string first = fmt("r%u_ + 0x%08Xu", a.base, uint32_t(a.offset));
      if (a.store) {
        proven += fmt("      if (!rc_rounds_store(%s, %uu, %d, 0x%08Xu, wk_, &n_)) goto W_%08X;\n", first.c_str(), a.width,
                      a.step, a.pc, head);
      } else {
        proven += fmt("      if (!rc_rounds_load(%s, %uu, %d, &n_)) goto W_%08X;\n", first.c_str(), a.width, a.step, head);
      }
      // The instruction's code in each copy: from its comment to the next;
      // in the odd rounds' copy the pointer is a step further on.
      bool changed = false;
      for (uint32_t odd = 0; odd < K; ++odd) {
        std::string& fast = copies[odd];
        const size_t at = fast.find(fmt("    // %08X: ", a.pc));
        if (at == std::string::npos) continue;
        const size_t end = std::min(fast.find("    // ", at + 1), fast.size());
        std::string c = fast.substr(at, end - at);
        const std::string xb = odd ? fmt("xp%u_ + (%d), ", bases, int32_t(odd) * a.step) : fmt("xp%u_, ", bases);
        const std::string was = c;
        c = replace_all(c, "RC_RING_RAM_W(", "RC_X_RAM_W(" + xb);
        c = replace_all(c, "RC_RING_RAM_H(", "RC_X_RAM_H(" + xb);
        c = replace_all(c, "RC_RING_RAM_B(", "RC_X_RAM_B(" + xb);
        c = replace_all(c, "RC_STORE_RING_ONE(", "RC_X_STORE_ONE(" + xb);
        c = replace_all(c, "RC_STORE_RING(", "RC_X_STORE(" + xb);
        if (c == was) continue;
        changed = true;
        fast = fast.substr(0, at) + c + fast.substr(end);
      }
      if (!changed) continue;
      proven += fmt("      const uintptr_t xb%u_ = rc_rounds_base(ram_, rm_, %s, %uu, %d, &n_);\n", bases, first.c_str(), a.width,
                    a.step);
      points += fmt("      xp%u_ = reinterpret_cast<uint8_t*>(xb%u_ + (%s));\n", bases, bases, first.c_str());
      steps += fmt("xp%u_ += %d; ", bases, int32_t(K) * a.step);
      ++bases;
    }
    if (bases != 0) {
      *decls += "  uint8_t* xp0_ = nullptr";
      for (uint32_t k = 1; k < bases; ++k) *decls += fmt(", * xp%u_ = nullptr", k);
      *decls += ";\n";
    }
    std::string fast;
    for (uint32_t k = 0; k < K; ++k) fast += k + 1 < K ? copies[k] : replace_all(copies[k], "RC_X_STEP ", steps);
    for (uint32_t x : order) {
      if (next[x] == head) body[x] = replace_all(body[x], fmt("%s%08X; }", on.c_str(), head), "RC_RING_AGAIN_QUIET()) { goto B_; }");
    }
    *out = fmt("  B_:\n    // The whole pairs of rounds that reach neither a device service nor the polling check.\n"
               "    if (int64_t(cc_) >= %lld && ql_ > %uu) {\n"
               "      const uint64_t a_ = cc_ / %lluu, b_ = (ql_ - 1u) / %uu;\n"
               "      uint64_t n_ = a_ < b_ ? a_ : b_;\n%s%s"
               "      nr0_ = nr_ = uint32_t(n_ / %uu);\n      if (nr_ != 0) goto X_%08X;\n    }\n    goto W_%08X;\n",
               (long long)(K * round), K * checks, (unsigned long long)round, checks, proven.c_str(), points.c_str(), K,
               head, head) +
           fast;
    return true;
  }
  void split_warm_stays(std::map<uint32_t, std::string>& text) {
    const std::string tail = "    }\n";
    std::map<uint32_t, std::string> seg;  // head address -> the warm copy's code
    for (auto& [x, t] : text) {
      const std::string lab = fmt("  W_%08X:\n", x);
      const size_t at = t.find(lab);
      if (at == std::string::npos || t.size() < at + lab.size() + tail.size() ||
          t.compare(t.size() - tail.size(), tail.size(), tail) != 0) {
        continue;
      }
      std::string c = t.substr(at, t.size() - tail.size() - at);
      // A stay that holds the registers in locals (its quiet way round is
      // RC_RING_AGAIN_QUIET; a fill or copy loop's warm copy hands its
      // settled rounds to the bulk step instead and gains nothing), with
      // only its own label and no way out of the function but RC_EXIT.
      bool ok = c.find("RC_RING_AGAIN_QUIET()") != std::string::npos &&
                c.find(":\n", lab.size()) == std::string::npos && c.find("return") == std::string::npos;
      for (size_t e = 0; ok && (e = c.find("EXIT()", e)) != std::string::npos; e += 6) {
        ok = e >= 3 && c.compare(e - 3, 3, "RC_") == 0 && (e < 4 || !std::isalnum(uint8_t(c[e - 4])));
      }
      if (ok) seg[x] = std::move(c);
    }
    // Groups: the warm copies that jump to one another.
    std::map<uint32_t, uint32_t> root;
    std::function<uint32_t(uint32_t)> find = [&](uint32_t x) { return root[x] == x ? x : root[x] = find(root[x]); };
    for (auto& [x, c] : seg) root[x] = x;
    std::set<uint32_t> bad;
    for (auto& [x, c] : seg) {
      for (const GotoAt& g : gotos_in(c)) {
        if (g.label[0] != 'W') continue;
        const uint32_t y = uint32_t(std::strtoul(g.label.c_str() + 2, nullptr, 16));
        if (!seg.count(y)) {
          bad.insert(x);
          continue;
        }
        root[find(x)] = find(y);
      }
    }
    std::map<uint32_t, std::vector<uint32_t>> groups;
    for (auto& [x, c] : seg) groups[find(x)].push_back(x);
    for (uint32_t b : std::set<uint32_t>(bad)) bad.insert(find(b));
    for (auto& [r, members] : groups) {
      if (bad.count(r)) continue;
      bool skip = false;
      for (uint32_t x : members) skip = skip || bad.count(x);
      if (skip) continue;
      const std::string name = fmt("%s_stay_%08X", cur_fn_name_.c_str(), members.front());
      // The locals the group's code reads or writes: the registers and
      // countdowns it names, and every scalar local (the prelude's macros
      // name those without the code showing them).
      std::map<std::string, StayVar> vars;
      for (const char* n : {"bat_", "wk_", "ql_", "q0_", "cc_", "ns_", "ram_", "rm_", "st_", "wz_"}) {
        StayVar v;
        stay_var(n, &v);
        vars[n] = v;
      }
      for (uint32_t x : members) {
        const std::string& c = seg[x];
        for (size_t i = 0; i < c.size();) {
          if (!(std::isalpha(uint8_t(c[i])) || c[i] == '_')) {
            ++i;
            continue;
          }
          size_t j = i;
          while (j < c.size() && (std::isalnum(uint8_t(c[j])) || c[j] == '_')) ++j;
          StayVar v;
          if ((i == 0 || !std::isalnum(uint8_t(c[i - 1]))) && stay_var(c.substr(i, j - i), &v)) vars[v.name] = v;
          i = j;
        }
      }
      // The ways out: 0 is RC_EXIT, then one per label outside the group and
      // one per warm copy running off its end.
      std::vector<std::string> ways{""};
      auto way = [&](const std::string& label) {
        for (size_t k = 1; k < ways.size(); ++k) {
          if (ways[k] == label) return k;
        }
        ways.push_back(label);
        return ways.size() - 1;
      };
      // The context and the record are used only on the ways out and at a
      // device service: held in volatile locals, they live in the stack frame
      // rather than in two host registers through the rounds (the compiler
      // would otherwise keep them there and spill the rounds' own values).
      std::string fn = fmt("static RC_STAY_FN int %s(CPUState* ctx_in_, RcStay* s_in_, int e_) {\n", name.c_str());
      fn += "  CPUState* volatile ctx = ctx_in_;\n  RcStay* volatile s_ = s_in_;\n";
      fn += "  int k_ = 0;\n";
      // The stores not yet counted: every way out counts them first
      // (RC_RING_COUNT), and O_ once more in case one did not.
      fn += "  uint32_t sc_ = 0;\n";
      // q0_, the check count at the last count, and ns_, the next service
      // cycle, are read only on the ways out and at a device service: they
      // stay in the record, named through the record's volatile pointer at
      // each use (a reference bound once would hold the record's address in
      // a host register through the rounds).
      auto in_record = [](const std::string& n) { return n == "q0_" || n == "ns_"; };
      for (auto& [n, v] : vars) {
        if (in_record(n)) {
          fn += fmt("#define %s (s_->%s)\n", n.c_str(), v.field.c_str());
        } else {
          fn += fmt("  %s %s = s_->%s;\n", v.type.c_str(), n.c_str(), v.field.c_str());
        }
      }
      // Every way in arrives with the block's cycles flushed (bat_ is 0):
      // the commit, which does nothing then, tells the compiler so, and the
      // rounds' edges add their cycles to a known 0.
      fn += "  RC_COMMIT();\n";
      const size_t switch_at = fn.size();
      fn += "  switch (e_) {\n";
      for (size_t e = 0; e < members.size(); ++e) fn += fmt("    case %zu: goto W_%08X;\n", e, members[e]);
      fn += "    default: goto O_;\n  }\n";
      std::map<uint32_t, std::string> body;
      for (uint32_t x : members) {
        std::string c = seg[x];
        std::string o;
        size_t from = 0;
        for (const GotoAt& g : gotos_in(c)) {
          o.append(c, from, g.at - from);
          from = g.at + g.len;
          const uint32_t y = uint32_t(std::strtoul(g.label.c_str() + 2, nullptr, 16));
          // A way back in after a full check (it begins by forgetting the
          // page key, wk_ = ~0u) leaves the function too, and the guest
          // function calls it again: so no path from a call (the check, a
          // device service) leads back into the rounds, and the values the
          // rounds hold need not live in registers that survive calls.
          const size_t open = c.rfind('{', g.at);
          const bool again = open != std::string::npos && c.find("wk_ = ~0u;", open) < g.at;
          if (g.label[0] == 'W' && seg.count(y) && find(y) == r && !again) {
            o += "goto " + g.label + ";";
          } else if (g.label[0] == 'W' && seg.count(y) && find(y) == r) {
            o += fmt("{ k_ = %zu; goto O_; }", way(fmt("W_%08X", y)));
          } else {
            o += fmt("{ k_ = %zu; goto O_; }", way(g.label));
          }
        }
        o.append(c, from, std::string::npos);
        // (With the way out should the block run off its end.)
        body[x] = replace_all(o, "RC_EXIT();", "{ k_ = 0; goto O_; }") + fmt("    { k_ = %zu; goto O_; }\n", way(fmt("P_%08X", x)));
      }
      std::string fast, decls;
      if (unchecked_rounds(members, body, &fast, &decls)) {
        // The rounds left in the unchecked copy and their number at its way
        // in, and the host bases of its accesses.
        fn.insert(switch_at, "  uint32_t nr_ = 0, nr0_ = 0;\n" + decls);
      }
      for (uint32_t x : members) fn += body[x];
      fn += fast;
      fn += "  O_: {\n    RcStay* const o_ = s_;\n    g_guest_store_count += sc_;\n";
      for (auto& [n, v] : vars) {
        if (!in_record(n)) fn += fmt("    o_->%s = %s;\n", v.field.c_str(), n.c_str());
      }
      fn += "  }\n  return k_;\n#undef q0_\n#undef ns_\n}\n\n";
      stay_fns_ += fn;
      // The guest function's side: where each warm copy was, under its
      // label (every way in still jumps there), its call.
      for (size_t e = 0; e < members.size(); ++e) {
        const uint32_t x = members[e];
        std::string s = fmt("  W_%08X: {\n    RcStay s_;\n   ", x);
        for (auto& [n, v] : vars) s += fmt(" s_.%s = %s;", v.field.c_str(), n.c_str());
        s += fmt("\n    const int k_ = %s(ctx, &s_, %zu);\n   ", name.c_str(), e);
        for (auto& [n, v] : vars) s += fmt(" %s = s_.%s;", n.c_str(), v.field.c_str());
        s += "\n    switch (k_) {\n      case 0: RC_EXIT();\n";
        for (size_t k = 1; k < ways.size(); ++k) s += fmt("      case %zu: goto %s;\n", k, ways[k].c_str());
        s += "      default: break;\n    }\n  }\n";
        s += fmt("  P_%08X: ;\n", x);
        std::string& t = text[x];
        const size_t at = t.find(fmt("  W_%08X:\n", x));
        t = t.substr(0, at) + s + tail;
      }
    }
  }

  // Puts the fast bodies of the function just emitted (from out[start]) in
  // place of their markers. Each block's guess is the scoreboard most of the
  // fast bodies branching to it leave there, found by a few rounds over the
  // function; a block no fast body reaches keeps the first guess.
  void emit_fast_bodies(size_t start) {
    if (fast_blocks_.empty()) return;
    std::string saved = out.substr(start);
    out.resize(start);
    const std::string head = std::move(out);
    guess_.clear();
    live_in_.clear();
    for (uint32_t x : fast_blocks_) guess_[x] = BoardGuess{};
    for (uint32_t x : fast_blocks_) {
      out.clear();
      lazy_ = 0;
      emit_fast_block(x, guess_[x]);
      live_in_[x] = lazy_;
    }
    std::map<uint32_t, std::string> text;
    warm_blocks_.clear();
    gte_blocks_.clear();
    auto emit_all = [&](std::set<uint32_t>* warm) {
      edges_.clear();
      text.clear();
      for (uint32_t x : fast_blocks_) {
        out.clear();
        emit_fast_block(x, guess_[x]);
        text[x] = out;
        block_calls_[x] = calls_ || gte_ops_;
        if (gte_ops_) gte_blocks_.insert(x);
        if (warm != nullptr && self_loop_ && !calls_) warm->insert(x);
      }
    };
    // The guesses of a self loop whose own round, run from that guess, left
    // another scoreboard: the loop would leave its fast body after one
    // round, so a guess its round keeps is taken over any of these.
    std::map<uint32_t, std::set<BoardGuess>> unkept;
    for (int round = 0; round < 6; ++round) {
      emit_all(nullptr);
      const auto weights = edge_weights();
      for (const FastEdge& e : edges_) {
        if (e.self && e.left != guess_[e.to]) unkept[e.to].insert(guess_[e.to]);
      }
      bool changed = false;
      for (uint32_t x : fast_blocks_) {
        auto it = weights.find(x);
        if (it == weights.end()) continue;
        const std::set<BoardGuess>& no = unkept[x];
        BoardGuess best = guess_[x];
        int64_t n = 0;
        for (const auto& [g, c] : it->second) {
          if (no.count(g)) continue;
          if (c > n) {
            best = g;
            n = c;
          }
        }
        if (best != guess_[x]) {
          guess_[x] = best;
          changed = true;
        }
      }
      if (!changed) break;
    }
    std::set<uint32_t> warm;
    emit_all(&warm);
    warm_blocks_ = warm;
    find_rings();
    if (!ring_next_.empty()) {
      // The scoreboards the warm copies start from: what the ring edge
      // into each leaves (the head's from the cold round's end, which must
      // equal what the last warm copy leaves), until they settle; else
      // each warm copy starts from its guess alone.
      bool settled = false;
      for (int round = 0; round < 8 && !settled; ++round) {
        emit_all(nullptr);
        settled = settle_ring_starts();
      }
      if (!settled) ring_start_.clear();
    }
    emit_all(nullptr);
    split_warm_stays(text);
    warm_blocks_.clear();
    ring_next_.clear();
    ring_head_.clear();
    ring_start_.clear();
    ring_warm_exit_.clear();
    ring_cold_exit_.clear();
    ring_loose_.clear();
    block_calls_.clear();
    gte_blocks_.clear();
    block_written_.clear();
    ring_dirty_.clear();
    ring_valid_.clear();
    self_stay_.clear();
    one_store_stay_.clear();
    std::string body;
    body.reserve(saved.size() * 2);
    size_t pos = 0;
    for (uint32_t x : fast_blocks_) {
      const std::string mark = fmt("@@FAST %08X@@\n", x);
      const size_t at = saved.find(mark, pos);
      body.append(saved, pos, at - pos);
      body += text[x];
      pos = at + mark.size();
    }
    body.append(saved, pos, std::string::npos);
    out = head.substr(0, fn_begin_) + stay_fns_ + head.substr(fn_begin_) + body;
    stay_fns_.clear();
    fast_blocks_.clear();
  }

  // The multi-entry body of a game function with secondary entries: its
  // code again, entered through the entry stubs with the entry address. It
  // leaves the compiled-frame count alone (flushing the batch on the way out
  // when no compiled frame is open), honours a resume token, then starts at
  // the label of the given entry; an entry it has no label for returns at
  // once.
  void emit_multi_entry(const Function& f) {
    line("#undef RC_EXIT");
    line("#define RC_EXIT() RC_BODY_EXIT()");
    emit_function(f, true);
    line("#undef RC_EXIT");
    line("#define RC_EXIT() RC_FN_EXIT()");
    line("");
    for (uint32_t e : f.secondary) {
      line(fmt("extern \"C\" RC_EXPORT void %s(CPUState* ctx) {", fn_name(*this, e).c_str()));
      line(fmt("  RC_LAST_ENTRY(0x%08Xu);", e));
      line(fmt("  psx_alias_body_%08X(ctx, 0x%08Xu);", f.entry, e));
      line("}");
      line("");
    }
  }

  void emit_function(const Function& f, bool body = false) {
    if (!f.stub) {
      std::set<uint32_t> starts = f.labels;
      starts.insert(f.entry);
      // The loops: every branch or jump back to a block start of f.
      std::vector<LoopSpan> loops;
      for (uint32_t a : f.normal) {
        uint32_t w = 0;
        if (!code.word_at(a, &w)) continue;
        const Insn in{w};
        const Kind k = classify(w);
        const uint32_t t = k == Kind::Branch ? in.btarget(a) : (k == Kind::Jump ? in.jtarget(a) : 0xFFFFFFFFu);
        if (t <= a && starts.count(t)) loops.push_back(LoopSpan{t, a});
      }
      const std::vector<FunctionPart> parts = plan_parts(f.normal, starts, loops);
      if (parts.size() > 1) {
        emit_in_parts(f, body, parts);
        return;
      }
    }
    const size_t begin = out.size();
    fast_failed_ = false;
    emit_function_once(f, body);
    if (fast_failed_ && fast_enabled) {
      out.resize(begin);
      fast_enabled = false;
      emit_function_once(f, body);
      fast_enabled = true;
    }
  }

  // The locals every generated function body declares.
  void emit_locals() {
    line("  uint32_t bat_ = 0;  // cycles charged in this block, not yet in the batch");
    {
      std::string decl = "  uint32_t r1_ = 0";
      for (uint32_t r = 2; r < 32; ++r) decl += fmt(", r%u_ = 0", r);
      line(decl + ";  // general registers of the running block");
    }
    if (fast()) {
      std::string decl = "  uint8_t lc0_ = 0";
      for (uint32_t r = 1; r <= 32; ++r) decl += fmt(", lc%u_ = 0", r);
      line(decl + ";  // load countdowns a fast body holds");
      line("  bool st_ = false;  // a store of this round of a fast body took the hooked path");
      line("  uint32_t wk_ = ~0u;  // the page a warm copy's stores found plain as a whole");
      line("  uint32_t ql_ = 0, q0_ = 0;  // a ring's warm stay: one more than the quiet checks left before the polling one, and at the last count");
      line("  [[maybe_unused]] uint64_t cc_ = 0;  // a ring's warm stay: the cycles left to the cycle before the next service cycle");
      line("  [[maybe_unused]] uint64_t ns_ = 0;  // a ring's warm stay: the cycle before the next service cycle");
      line("  [[maybe_unused]] uint8_t* ram_ = nullptr;  // a ring's warm stay: g_psx_ram and g_psx_ram_mask");
      line("  [[maybe_unused]] uint32_t rm_ = 0;");
      line("  [[maybe_unused]] uint32_t sc_ = 0;  // a ring's warm stay: its stores not yet counted");
      line("  [[maybe_unused]] bool wz_ = false;  // a fill or copy loop's last round began settled");
    }
  }

  // The blocks of f in address order; a block ends in a transfer or falls
  // into the next address.
  void emit_blocks(const Function& f) {
    bool open = false;  // the previous instruction falls through into the next address
    uint32_t prev_next = 0;
    for (auto it = f.normal.begin(); it != f.normal.end(); ++it) {
      const uint32_t a = *it;
      const bool is_label = a == f.entry || f.labels.count(a);
      if (open && a != prev_next) {
        emit_fall_through(prev_next);
        open = false;
      }
      if (!open && !is_label) continue;  // only a delay slot reached inline
      if (is_label) {
        sync();
        invalidate();
        line(fmt("  L_%08X:", a));
        emit_block_start(a);
      } else {
        entry_point(a);
        emit_fetch_if(a, false);
      }
      if (f.unsupported.count(a)) {
        emit_leave_to_interpreter(a);
        open = false;
        continue;
      }
      uint32_t w = 0;
      code.word_at(a, &w);
      const Kind k = classify(w);
      if (k == Kind::Plain) {
        emit_plain(a, w);
        open = true;
        prev_next = a + 4;
      } else if (k == Kind::Trap) {
        emit_plain(a, w);
        open = false;
      } else if (k == Kind::Break) {
        line(fmt("    // %08X: %08X", a, w));
        emit_step(step_mask(w));
        sync();
        if (flavour == Flavour::Overlay) {
          line(fmt("    RC_FLUSH(); ctx->pc = 0x%08Xu; RC_EXIT();", a));
        } else {
          line(fmt("    RC_BREAK(0x%05Xu, 0x%08Xu);", (w >> 6) & 0xFFFFF, a));
        }
        open = false;
      } else {
        emit_transfer(a, w);
        open = false;
      }
    }
    if (!open) return;
    if (xlabels_.count(prev_next)) {
      // Running on into the first block of the next part.
      sync();
      line("    " + cross(prev_next));
    } else {
      emit_fall_through(prev_next);
    }
  }

  // A large function in parts (split.h): each part a function of its own,
  // taking the block start to go on at and returning the next one (0 when
  // the guest function left), and the driver under the function's name,
  // which makes the function's entry and leaves it as the whole function
  // would and runs the parts in between. A multi-entry body (body) has a
  // driver of its own over the same parts.
  static std::string part_name(const std::string& fn, size_t k) { return fmt("%s_part_%zu", fn.c_str(), k); }

  void emit_in_parts(const Function& f, bool body, const std::vector<FunctionPart>& parts) {
    const std::string fn = fn_name(*this, f.entry);
    if (!body) {
      for (size_t k = 0; k < parts.size(); ++k) {
        const size_t begin = out.size();
        fast_failed_ = false;
        emit_part(f, parts, k, part_name(fn, k));
        if (fast_failed_ && fast_enabled) {
          out.resize(begin);
          fast_enabled = false;
          emit_part(f, parts, k, part_name(fn, k));
          fast_enabled = true;
        }
        out += kUnitBreak;
      }
    }
    emit_driver(f, body, parts, fn);
    if (!body) out += kUnitBreak;
  }

  void emit_part(const Function& f, const std::vector<FunctionPart>& parts, size_t k, const std::string& name) {
    const uint32_t lo = parts[k].starts.front();
    const uint32_t hi = k + 1 < parts.size() ? parts[k + 1].starts.front() : 0xFFFFFFFFu;
    auto in = [&](uint32_t a) { return a >= lo && a < hi; };
    Function p;
    p.entry = in(f.entry) ? f.entry : lo;
    for (uint32_t a : f.normal) {
      if (in(a)) p.normal.insert(a);
    }
    for (uint32_t a : f.slots) {
      if (in(a)) p.slots.insert(a);
    }
    for (uint32_t a : f.labels) {
      if (in(a)) p.labels.insert(a);
    }
    for (uint32_t a : f.branched) {
      if (in(a)) p.branched.insert(a);
    }
    for (uint32_t a : f.unsupported) {
      if (in(a)) p.unsupported.insert(a);
    }
    p.lo = f.lo;
    p.hi = f.hi;
    p.range_index = f.range_index;
    xlabels_.clear();
    cross_.clear();
    for (size_t j = 0; j < parts.size(); ++j) {
      if (j == k) continue;
      for (uint32_t a : parts[j].starts) xlabels_.insert(a);
    }
    line("#pragma push_macro(\"RC_EXIT\")");
    line("#undef RC_EXIT");
    line("#define RC_EXIT() do { RC_COMMIT(); return 0u; } while (0)");
    cur = &p;
    whole_ = &f;
    cur_fn_name_ = name;
    fn_begin_ = out.size();
    stay_fns_.clear();
    line(fmt("extern \"C\" uint32_t %s(CPUState* ctx, uint32_t at_) {", name.c_str()));
    emit_locals();
    const size_t fast_start = out.size();
    gstate_.clear();
    fast_blocks_.clear();
    invalidate();
    line("  switch (at_) {");
    for (uint32_t a : parts[k].starts) line(fmt("    case 0x%08Xu: goto L_%08X;", a, a));
    line("    default: return 0u;");
    line("  }");
    emit_blocks(p);
    emit_fast_bodies(fast_start);
    // The ways on to the other parts: the block's cycles into the batch, as
    // running on or jumping within the whole function would keep them.
    for (uint32_t t : cross_) line(fmt("  C_%08X: RC_COMMIT(); return 0x%08Xu;", t, t));
    line("}");
    line("#pragma pop_macro(\"RC_EXIT\")");
    line("");
    xlabels_.clear();
    cross_.clear();
    cur = nullptr;
    whole_ = nullptr;
  }

  // The driver: the function's entry as emit_function_once makes it (the
  // compiled-frame count, the resume token, the last entry and the mod
  // hook), then the parts until one leaves, then the function's exit.
  void emit_driver(const Function& f, bool body, const std::vector<FunctionPart>& parts, const std::string& fn) {
    for (size_t k = 0; k < parts.size(); ++k) {
      line(fmt("extern \"C\" uint32_t %s(CPUState* ctx, uint32_t at_);", part_name(fn, k).c_str()));
    }
    const std::string name = body ? fmt("psx_alias_body_%08X", f.entry) : fn;
    line(fmt("extern \"C\" RC_EXPORT void %s(CPUState* ctx%s) {", name.c_str(), body ? ", uint32_t entry_" : ""));
    if (!body) line("  RC_DEFER_INC();");
    line("  uint32_t bat_ = 0;");
    if (bios()) line(fmt("  RC_LAST_ENTRY(0x%08Xu);", key_of(*this, f.entry)));
    line("  uint32_t at_ = 0;  // the block start to go on at");
    line("  {");
    line("    const uint32_t tok_ = ctx->pc;");
    line("    if (tok_ != 0) {");
    line("      ctx->pc = 0;");
    bool any = false;
    for (uint32_t l : f.labels) {
      if (l == f.entry) continue;
      if (!any) line("      switch (tok_) {");
      any = true;
      line(fmt("        case 0x%08Xu: at_ = 0x%08Xu; break;", token_of(*this, l), l));
    }
    if (any) line("        default: break;\n      }");
    if (flavour == Flavour::Overlay || flavour == Flavour::StaticOverlay) {
      line(fmt("      if (at_ == 0 && tok_ != 0x%08Xu) { ctx->pc = tok_; RC_BAD_ENTRY(0x%08Xu, tok_); RC_EXIT(); }", f.entry,
               f.entry));
    }
    line("    }");
    line("  }");
    line("  if (at_ == 0) {");
    if (body) {
      line("    switch (entry_) {");
      for (uint32_t e : f.secondary) {
        if (mod_entries.count(e)) {
          line(fmt("      case 0x%08Xu: if (RC_MOD_ENTRY(0x%08Xu)) RC_EXIT(); at_ = 0x%08Xu; break;", e, e, e));
        } else {
          line(fmt("      case 0x%08Xu: at_ = 0x%08Xu; break;", e, e));
        }
      }
      line("      default: return;");
      line("    }");
    } else {
      if (!bios()) line(fmt("    RC_LAST_ENTRY(0x%08Xu);", f.entry));
      if (mod_entries.count(f.entry)) line(fmt("    if (RC_MOD_ENTRY(0x%08Xu)) RC_EXIT();", f.entry));
      line(fmt("    at_ = 0x%08Xu;", f.entry));
    }
    line("  }");
    line("  do {");
    for (size_t k = 0; k < parts.size(); ++k) {
      const std::string call = fmt("at_ = %s(ctx, at_);", part_name(fn, k).c_str());
      if (k + 1 < parts.size()) {
        line(fmt("    %sif (at_ < 0x%08Xu) %s", k == 0 ? "" : "else ", parts[k + 1].starts.front(), call.c_str()));
      } else {
        line("    else " + call);
      }
    }
    line("  } while (at_ != 0);");
    line("  RC_EXIT();");
    line("}");
    line("");
  }

  void emit_function_once(const Function& f, bool body) {
    cur = &f;
    const std::string name = body ? fmt("psx_alias_body_%08X", f.entry) : fn_name(*this, f.entry);
    cur_fn_name_ = name;
    fn_begin_ = out.size();
    stay_fns_.clear();
    line(fmt("extern \"C\" RC_EXPORT void %s(CPUState* ctx%s) {", name.c_str(), body ? ", uint32_t entry_" : ""));
    if (f.stub) {
      const uint32_t key = key_of(*this, f.entry);
      line("  uint32_t bat_ = 0;");
      line(fmt("  RC_UNKNOWN(0x%08Xu, 0x%08Xu);", token_of(*this, f.entry), key));
      line("}");
      line("");
      return;
    }
    if (!body) line("  RC_DEFER_INC();");
    emit_locals();
    const size_t fast_start = out.size();
    gstate_.clear();
    fast_blocks_.clear();
    invalidate();
    if (bios()) line(fmt("  RC_LAST_ENTRY(0x%08Xu);", key_of(*this, f.entry)));
    line("  {");
    line("    const uint32_t tok_ = ctx->pc;");
    line("    if (tok_ != 0) {");
    line("      ctx->pc = 0;");
    bool any = false;
    for (uint32_t l : f.labels) {
      if (l == f.entry) continue;
      if (!any) line("      switch (tok_) {");
      any = true;
      line(fmt("        case 0x%08Xu: goto L_%08X;", token_of(*this, l), l));
    }
    if (any) line("        default: break;\n      }");
    if (flavour == Flavour::Overlay || flavour == Flavour::StaticOverlay) {
      line(fmt("      if (tok_ != 0x%08Xu) { ctx->pc = tok_; RC_BAD_ENTRY(0x%08Xu, tok_); RC_EXIT(); }", f.entry,
               f.entry));
    }
    line("    }");
    line("  }");
    if (body) {
      line("  switch (entry_) {");
      for (uint32_t e : f.secondary) {
        if (mod_entries.count(e)) {
          line(fmt("    case 0x%08Xu: if (RC_MOD_ENTRY(0x%08Xu)) RC_EXIT(); goto L_%08X;", e, e, e));
        } else {
          line(fmt("    case 0x%08Xu: goto L_%08X;", e, e));
        }
      }
      line("    default: return;");
      line("  }");
    }
    if (!bios() && !body) line(fmt("  RC_LAST_ENTRY(0x%08Xu);", f.entry));
    if (mod_entries.count(f.entry) && !body) line(fmt("  if (RC_MOD_ENTRY(0x%08Xu)) RC_EXIT();", f.entry));
    // A backward branch can pull code below the entry into the function (a
    // loop that the code at the entry closes, or the code before a BAL to its
    // own continuation): the blocks are written in address order, so the
    // entry jumps over them.
    if (!body && !f.normal.empty() && *f.normal.begin() != f.entry) line(fmt("  goto L_%08X;", f.entry));
    emit_blocks(f);
    line("}");
    line("");
    emit_fast_bodies(fast_start);
  }
};

// ---------------------------------------------------------------------------
// Preludes: the services as each flavour reaches them
// ---------------------------------------------------------------------------

const char* kLinkedPrelude = R"(// Generated by tools/recompiler. Do not edit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/dma.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_exceptions.h"
#include "core/psx_generated.h"
#include "core/psx_icache.h"
#include "core/psx_muldiv.h"
#include "core/loop_bulk.h"
#include "core/ram_store.h"
#include "diag/debug_trace.h"
#include "interp/data_shards.h"
#include "interp/dirty_ram_interp.h"

#pragma GCC diagnostic ignored "-Wunused-label"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wtautological-compare"  // a branch comparing a register with itself
// The write-backs of the guest registers into the context are single word
// stores on the ways out of a loop: packed in pairs into vector stores, they
// make the compiler carry the pairs packed through the loop's hot path.
// A ring's warm edge is written twice, past a quiet flush and past a device
// service (srv_ a constant in each): merging the two copies' alike tails
// would bring the flag back as a value tested on the way round the ring.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize", "no-tree-tail-merge")
#endif

#define RC_EXPORT

// Cycles are counted per block in a local (bat_) and moved into the batch
// before anything that can read guest time or run other code: every
// runtime service below commits them first, and so does every exit.
//
// The charge inside a compiled frame: one add to the batch while the cycle
// scale is 1 and no exact stepping, replay or device service is under way;
// otherwise the runtime's charge.
static inline __attribute__((always_inline)) bool rc_plain_time() {
  return __builtin_expect(g_psx_gcs_recip_q16 == 0x10000u && !psx_in_device_service &&
                          !g_event_step_conservative && !g_ls_replay_active, 1);
}

static inline __attribute__((always_inline)) void rc_commit(uint32_t& bat) {
  const uint32_t n = bat;
  if (n == 0) return;
  bat = 0;
  if (rc_plain_time()) {
    const uint32_t s = g_psx_cyc_batch + n;
    if (__builtin_expect(s >= n, 1)) {
      g_psx_cyc_batch = s;
      return;
    }
  }
  psx_cyc_charge(n);
}

// psx_cyc_batch_flush with the block's cycles.
static inline __attribute__((always_inline)) void rc_flush(uint32_t& bat) {
  if (rc_plain_time()) {
    const uint64_t b = uint64_t(g_psx_cyc_batch) + bat;
    bat = 0;
    if (b == 0) return;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count += b;
    if (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
    return;
  }
  rc_commit(bat);
  psx_cyc_batch_flush();
}

// The instruction fetch: a cache hit costs nothing and needs no call.
static inline __attribute__((always_inline)) void rc_fetch(CPUState* ctx, uint32_t pc, uint32_t& bat) {
  const int active = g_psx_icache_active;
  if (__builtin_expect(active > 0, 1)) {
    if (__builtin_expect(g_psx_icache_tv[(pc & 0xFFCu) >> 2] != pc, 0)) {
      rc_commit(bat);
      psx_icache_fetch_miss(ctx, pc);
    }
  } else if (active < 0) {
    rc_commit(bat);
    psx_icache_fetch(ctx, pc);
  }
}

// Word and half-word loads: the RAM fast path with its load timing inline,
// everything else through the runtime's slow path.
static inline __attribute__((always_inline)) void rc_load_timing(CPUState* ctx, uint32_t dest, uint32_t mask, uint32_t& bat) {
  uint8_t* const lc = ctx->load_countdown;
  uint8_t& cd = lc[ctx->absorb_index];
  if (cd != 0) --cd;
  else ++bat;
  for (uint32_t m = mask & ~1u; m != 0; m &= m - 1) lc[__builtin_ctz(m)] = 0;
  const uint8_t pending = ctx->pending_load_reg;
  const uint8_t slot = pending == dest ? 0 : pending;
  lc[slot] = uint8_t(ctx->pending_load_latency);
  ctx->last_retired_load = slot;
  const uint8_t s = uint8_t((slot & 31) | ctx->absorb_index);
  lc[s] = 0;
  ctx->absorb_index = 0;
  ctx->pending_load_latency = 5;
  bat += slot == PSX_LOAD_SLOT_NONE ? 7 : 5;
  ctx->pending_load_reg = uint8_t(dest);
}

static inline __attribute__((always_inline)) bool rc_fast_load(uint32_t phys) {
  return __builtin_expect((g_ls_mode | g_ds_recording) == 0 && phys < 0x800000u, 1);
}

static inline __attribute__((always_inline)) bool rc_load_delay() {
  return g_psx_load_delay > 0 || (g_psx_load_delay < 0 && psx_load_delay_enabled());
}

// Word and half-word loads: RAM read inline with the load timing, anything
// else through the runtime's slow path (T picks the width).
// pc is the load's guest address, which the slow path takes along.
template <typename T, uint32_t (*Slow)(CPUState*, uint32_t, uint32_t, uint32_t)>
static inline __attribute__((always_inline)) uint32_t rc_load(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t mask, uint32_t pc, uint32_t& bat) {
  const uint32_t phys = addr & 0x1FFFFFFFu;
  if (!rc_fast_load(phys)) {
    rc_commit(bat);
    g_psx_load_pc = pc;
    return Slow(ctx, addr, dest, mask);
  }
  if (rc_load_delay()) rc_load_timing(ctx, dest, mask, bat);
  T v;
  std::memcpy(&v, g_psx_ram + (phys & g_psx_ram_mask & ~uint32_t(sizeof(T) - 1)), sizeof(T));
  return v;
}

// Byte loads read RAM directly only when no recording, replay, read watch or
// DMA transfer needs the hooked read; their timing is that of the word load
// plus the optional "PSX_POLL_PROOF" cycles, which the runtime adds itself.
static inline __attribute__((always_inline)) bool rc_direct_byte(uint32_t addr) {
  static int s_poll_proof = -1;
  if (__builtin_expect(s_poll_proof < 0, 0)) {
    const char* v = std::getenv("PSX_POLL_PROOF");
    s_poll_proof = v != nullptr && std::strtol(v, nullptr, 10) > 0 ? 1 : 0;
  }
  return __builtin_expect((g_ls_mode | g_ls_replay_active | g_ds_recording | g_ram_read_watch_active |
                           s_poll_proof) == 0 && g_dma_exec_depth <= 0 && addr < 0xC0000000u &&
                          (addr & 0x1FFFFFFFu) < 0x800000u, 1);
}

static inline __attribute__((always_inline)) uint32_t rc_lb(CPUState* ctx, uint32_t addr, uint32_t dest, uint32_t mask, uint32_t& bat) {
  if (!rc_direct_byte(addr)) {
    rc_commit(bat);
    return psx_cyc_load_byte(ctx, addr, dest, mask);
  }
  if (rc_load_delay()) rc_load_timing(ctx, dest, mask, bat);
  return g_psx_ram[addr & 0x1FFFFFFFu & g_psx_ram_mask];
}

// Fast bodies. The guard: the context's absorb slot, pending register and
// pending latency equal the body's guess, with load-delay timing on. (Each
// field is read on its own: the bodies store them one by one, and a wider
// read of fields just stored separately would wait for the stores.)
static inline __attribute__((always_inline)) bool rc_board_is(const CPUState* ctx, uint32_t a, uint32_t p, uint32_t t) {
  return __builtin_expect(ctx->absorb_index == a && ctx->pending_load_reg == p && ctx->pending_load_latency == t &&
                          g_psx_load_delay > 0, 1);
}

// An instruction fetch that costs nothing and needs no call.
static inline __attribute__((always_inline)) bool rc_fetch_free(uint32_t pc) {
  const int active = g_psx_icache_active;
  return __builtin_expect(active > 0 ? g_psx_icache_tv[(pc & 0xFFCu) >> 2] == pc : active == 0, 1);
}

template <typename T>
static inline __attribute__((always_inline)) uint32_t rc_ram_read(uint32_t addr) {
  T v;
  std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask & ~uint32_t(sizeof(T) - 1)), sizeof(T));
  return v;
}

#define RC_BOARD_IS(a, p, t) rc_board_is(ctx, (a), (p), (t))
#define RC_FETCH_FREE(pc) rc_fetch_free(pc)
#define RC_RAM_OK(a) rc_fast_load((a) & 0x1FFFFFFFu)
#define RC_RAM_ADDR_OK(a) (((a) & 0x1FFFFFFFu) < 0x800000u)
#define RC_BYTE_ADDR_OK(a) ((a) < 0xC0000000u && RC_RAM_ADDR_OK(a))
#define RC_BYTE_OK(a) rc_direct_byte(a)
#define RC_RAM_W(a) rc_ram_read<uint32_t>(a)
#define RC_RAM_H(a) rc_ram_read<uint16_t>(a)
#define RC_RAM_B(a) rc_ram_read<uint8_t>(a)
// A store in a warm copy: the first round's stores found the modes and
// watches plain (core/ram_store.h) and only this loop ran since, so only the
// part of the test that depends on the address and pc is made. The store pc
// is set without committing the round's cycles: the warm copy's flush adds
// them itself.
// The warm copy keeps the page of its last store that was found plain as a
// whole (wk_: the address's 4 KiB page, ~0u for none; every way into the
// warm copy but its own round's end forgets it): a later store to that page
// needs no test, since only this loop's rounds ran since and they change
// none of the watches the test reads.
// The page key of a store found plain at off (psx_ram_store_page_whole),
// and whether a store to addr by pc falls under a key.
static inline __attribute__((always_inline)) uint32_t rc_page_key(uint32_t a, uint32_t off) {
  return psx_ram_store_page_whole(off) ? a >> 12 : ~0u;
}
static inline __attribute__((always_inline)) bool rc_page_key_hit(uint32_t a, uint32_t pc, uint32_t key) {
  return pc != kPsxWatchedStorePc && (a >> 12) == key;
}
static inline __attribute__((always_inline)) bool rc_store_warm_ok(uint32_t a, uint32_t w, uint32_t pc, uint32_t& wk) {
  if (rc_page_key_hit(a, pc, wk)) return true;
  const uint32_t off = psx_ram_store_plain_at(a, w, pc);
  if (off == UINT32_MAX) return false;
  wk = rc_page_key(a, off);
  return true;
}
#define RC_STORE_WARM_OK(a, w, pc) rc_store_warm_ok((a), (w), (pc), wk_)
#define RC_STORE_WARM(a, v, w, pc)                                                                    \
  do {                                                                                                \
    g_debug_last_store_pc = (pc);                                                                     \
    psx_ram_store_plain_write((a) & 0x1FFFFFFFu & g_psx_ram_mask & ~uint32_t((w) - 1), (v), (w));     \
  } while (0)
// The same in a ring's or self stay's warm copy, and its loads: through the
// RAM base and mask the stay holds in locals (ram_, rm_, see RC_RING_ENTER),
// which no store can change, so that the compiler need not read them again
// after every store. rm_ holds the mask with the segment bits already
// cleared (g_psx_ram_mask & 0x1FFFFFFF), so an address takes one AND.
// Every access of a warm copy tested its address aligned on its way in
// (a misaligned one leaves for the straightforward body), so the address
// needs no clearing of its low bits.
// The stores are counted in a local, sc_, which every way out of the stay
// adds to g_guest_store_count (rc_ring_count): a store through the RAM base
// may alias the global counter as far as the compiler knows, so counting
// there would read and write it in memory on every round, one round's
// increment waiting for the last one's.
#define RC_STORE_RING(a, v, w, pc)                                                                    \
  do {                                                                                                \
    g_debug_last_store_pc = (pc);                                                                     \
    ++sc_;                                                                                            \
    psx_ram_write_bytes(ram_, (a) & rm_, (v), (w));                                                         \
  } while (0)
// The same as a stay's only store: the store pc holds pc already (the round
// that led into the stay ran this store, and nothing in the stay sets
// another), so it is not written again.
#define RC_STORE_RING_ONE(a, v, w, pc) (++sc_, psx_ram_write_bytes(ram_, (a) & rm_, (v), (w)))
template <typename T>
static inline __attribute__((always_inline)) uint32_t rc_ring_ram_read(const uint8_t* ram, uint32_t mask, uint32_t addr) {
  T v;
  std::memcpy(&v, ram + (addr & mask), sizeof(T));
  return v;
}
#define RC_RING_RAM_W(a) rc_ring_ram_read<uint32_t>(ram_, rm_, a)
#define RC_RING_RAM_H(a) rc_ring_ram_read<uint16_t>(ram_, rm_, a)
#define RC_RING_RAM_B(a) rc_ring_ram_read<uint8_t>(ram_, rm_, a)
// The memory test of a warm copy's access at pc, and the same test made for
// all of an unchecked copy's rounds at its way in (rc_rounds_load,
// rc_rounds_store).
#define RC_AT(pc, c) (c)
#define RC_PROVEN(c) true
// Whether a load at a of width w, and the n - 1 after it at a + d, a + 2d,
// ..., each passes its warm copy's test (aligned; in RAM, and below KSEG2
// for a byte): true when the first does, with n cut to the loads that stay
// within RAM (at least the first). The addresses that do lie in one
// segment, so each one's test is the first one's.
static inline __attribute__((always_inline)) bool rc_rounds_load(uint32_t a, uint32_t w, int32_t d, uint64_t* n) {
  const uint32_t phys = a & 0x1FFFFFFFu;
  if ((a & (w - 1)) != 0 || phys >= 0x800000u || (w == 1 && a >= 0xC0000000u)) return false;
  uint64_t room = ~0ull;
  if (d > 0) room = (0x800000u - w - phys) / uint32_t(d) + 1;
  if (d < 0) room = phys / uint32_t(-int64_t(d)) + 1;
  if (room < *n) *n = room;
  return true;
}
// The host address of the RAM a load or store stream's n rounds (at a, a +
// d, ...) reach, less the guest address: n is cut to the rounds that stay
// within one span of the mask rm (their addresses' bits above it alike), so
// that each one's host address is this base plus its guest address.
static inline __attribute__((always_inline)) uintptr_t rc_rounds_base(const uint8_t* ram, uint32_t rm, uint32_t a, uint32_t w,
                                                                      int32_t d, uint64_t* n) {
  const uint32_t in = a & rm;
  uint64_t room = ~0ull;
  if (d > 0) room = (uint64_t(rm) + 1 - w - in) / uint32_t(d) + 1;
  if (d < 0) room = in / uint32_t(-int64_t(d)) + 1;
  if (room < *n) *n = room;
  return reinterpret_cast<uintptr_t>(ram) - (a & ~rm);
}
// An unchecked round's access through its stream's host pointer p, which
// points at this round's address (the guest address a is that address and
// takes no part).
template <typename T>
static inline __attribute__((always_inline)) uint32_t rc_x_ram_read(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
static inline __attribute__((always_inline)) void rc_x_ram_write(uint8_t* p, uint32_t v, uint32_t w) {
  if (w == 4) std::memcpy(p, &v, 4);
  else if (w == 2) { const uint16_t h = uint16_t(v); std::memcpy(p, &h, 2); }
  else *p = uint8_t(v);
}
#define RC_X_RAM_W(p, a) ((void)(a), rc_x_ram_read<uint32_t>(p))
#define RC_X_RAM_H(p, a) ((void)(a), rc_x_ram_read<uint16_t>(p))
#define RC_X_RAM_B(p, a) ((void)(a), rc_x_ram_read<uint8_t>(p))
// RC_STORE_RING and RC_STORE_RING_ONE through such a pointer.
#define RC_X_STORE(p, a, v, w, pc)  \
  do {                              \
    (void)(a);                      \
    g_debug_last_store_pc = (pc);   \
    ++sc_;                          \
    rc_x_ram_write((p), (v), (w));  \
  } while (0)
#define RC_X_STORE_ONE(p, a, v, w, pc) ((void)(a), ++sc_, rc_x_ram_write((p), (v), (w)))
// The same for a store by pc: the first one's page is the one the stay's
// stores found plain as a whole (wk), and n is cut to the stores that stay
// on that page, which need no test then.
static inline __attribute__((always_inline)) bool rc_rounds_store(uint32_t a, uint32_t w, int32_t d, uint32_t pc, uint32_t wk,
                                                                  uint64_t* n) {
  if ((a & (w - 1)) != 0 || !rc_page_key_hit(a, pc, wk)) return false;
  const uint32_t in = a & 0xFFFu;
  uint64_t room = ~0ull;
  if (d > 0) room = (0x1000u - w - in) / uint32_t(d) + 1;
  if (d < 0) room = in / uint32_t(-int64_t(d)) + 1;
  if (room < *n) *n = room;
  return true;
}

// A fast body's store: RC_STORE_PC then RC_SB/RC_SH/RC_SW, true when the
// store went through the callback. sm is true when an earlier store found
// the store modes plain (core/ram_store.h) and only fast bodies ran since
// in plain time (no call, no device service, no runtime charge): the modes
// are then unchanged and only the address part is tested. qk is true when
// the last edge's flush was in plain time and serviced nothing, and only
// fast bodies ran since (the batch is then empty and time still plain):
// the block's cycles then stay in bat for the edge's flush unless the
// store calls out, and are committed before that call. A store that finds
// the modes plain sets sm; a call, or a charge made by the runtime, clears
// sm and qk. pk is the page of the store that last found the address
// plain while sm held, when that page is plain as a whole (rc_page_key),
// else ~0u: every store that sets sm sets pk, so while sm holds a store to
// that page needs no test.
template <uint32_t W>
static inline __attribute__((always_inline)) bool rc_store_chain(CPUState* ctx, uint32_t a, uint32_t v, uint32_t pc,
                                                                 uint32_t& bat, bool& sm, bool& qk, uint32_t& pk) {
  bool known = sm;
  const uint32_t n = bat;
  if (n != 0 && !qk) {
    bat = 0;
    const uint32_t s = g_psx_cyc_batch + n;
    if (__builtin_expect(rc_plain_time() && s >= n, 1)) {
      g_psx_cyc_batch = s;
    } else {
      psx_cyc_charge(n);
      known = false;
      qk = false;
    }
  }
  g_debug_last_store_pc = pc;
  const PsxStoreFn cb = psx_store_callback<W>(ctx);
  if (cb == kPsxBusStore<W>) {
    if (known && rc_page_key_hit(a, pc, pk)) {
      psx_ram_store_plain_write(psx_ram_store_offset(a, W), v, W);
      return false;
    }
    const uint32_t off = known ? psx_ram_store_plain_at(a, W, pc) : psx_ram_store_plain(a, W, pc);
    if (__builtin_expect(off != UINT32_MAX, 1)) {
      psx_ram_store_plain_write(off, v, W);
      sm = true;
      pk = rc_page_key(a, off);
      return false;
    }
  }
  if (qk) {
    // In plain time with the batch empty: the commit is the add.
    g_psx_cyc_batch += bat;
    bat = 0;
  }
  cb(a, v);
  sm = false;
  qk = false;
  return true;
}

// rc_flush_serviced's work in plain time: the batch and bat into the count,
// then the device service when it is due; true when it ran.
static inline __attribute__((always_inline)) bool rc_flush_plain(uint32_t& bat) {
  const uint64_t b = uint64_t(g_psx_cyc_batch) + bat;
  bat = 0;
  if (b == 0) return false;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  psx_cycle_count += b;
  if (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle) {
    psx_devices_service_to_now();
    return true;
  }
  return false;
}

// rc_flush, true when more than the count moved (a device service ran, or
// the runtime's own flush).
static inline __attribute__((always_inline)) bool rc_flush_serviced(uint32_t& bat) {
  if (rc_plain_time()) return rc_flush_plain(bat);
  rc_commit(bat);
  psx_cyc_batch_flush();
  return true;
}

// rc_flush_serviced at a fast body's edge: with qk (see rc_store_chain)
// time is known plain, and the test of it is left out.
static inline __attribute__((always_inline)) bool rc_flush_chain(uint32_t& bat, bool qk) {
  return qk ? rc_flush_plain(bat) : rc_flush_serviced(bat);
}

// The same at the end of a round of a warm copy: the previous flush left
// the batch empty in plain time, and nothing has charged through it since.
static inline __attribute__((always_inline)) bool rc_flush_again(uint32_t& bat) {
  const uint32_t b = bat;
  bat = 0;
  if (b == 0) return false;
  psx_cycle_count += b;
  if (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle) {
    psx_devices_service_to_now();
    return true;
  }
  return false;
}

// psx_muldiv_set in plain time at scale 1: the flush, then the ready cycle
// (the runtime's own call when the flush changed the mode or the scale).
static inline __attribute__((always_inline)) void rc_muldiv_set(CPUState* ctx, uint32_t latency, uint32_t& bat) {
  if (rc_plain_time()) {
    rc_flush(bat);
    if (__builtin_expect(g_psx_gcs_recip_q16 == 0x10000u, 1)) {
      ctx->muldiv_ready_cycle = psx_cycle_count + latency;
      return;
    }
  }
  rc_commit(bat);
  psx_muldiv_set(ctx, latency);
}

// psx_muldiv_stall in plain time: the flush, then the wait for the result,
// which the absorbing countdown shares.
static inline __attribute__((always_inline)) void rc_muldiv_stall(CPUState* ctx, uint32_t& bat) {
  if (rc_plain_time()) {
    rc_flush(bat);
    if (ctx->muldiv_ready_cycle <= psx_cycle_count) return;
    if (__builtin_expect(rc_plain_time(), 1)) {
      const uint64_t w = ctx->muldiv_ready_cycle - psx_cycle_count;
      if (w == 1) {
        ctx->muldiv_ready_cycle -= 1;
        return;
      }
      uint8_t& cd = ctx->load_countdown[ctx->absorb_index];
      cd = w >= cd ? 0 : uint8_t(cd - w);
      psx_cycle_count += uint32_t(w);
      if (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
      return;
    }
  }
  rc_commit(bat);
  psx_muldiv_stall(ctx);
}

// The GTE's wait in plain time when it reaches no device service: the
// batch and the block's cycles into the count, then the wait for a running
// command, as the runtime's flush and wait make them; waited is the wait.
// False, with nothing changed, when time is not plain or a service falls
// due within the flush or the wait: the runtime's flush and wait then run.
// plain: time is known plain (a fast body's qk note), and the test is left
// out. idle: a move or read of the same fast body has waited since its last
// command; with qk still set that wait was made in line in plain time, which
// brought the count up to the ready cycle, and the count only grows: there
// is nothing to wait for.
// Cleared by a fast body's GTE service that does not take its quiet path in
// line (it calls the runtime, which may charge, flush or service devices,
// or a render-pass hook runs): a GTE block's round that leaves it set ran
// nothing but its own code, as a warm copy needs (the recompiler's
// gte_blocks_). Set at the start of each round of such a block.
static bool rc_gq_ = false;
static inline __attribute__((always_inline)) bool rc_gte_wait_quiet(CPUState* ctx, uint32_t& bat, uint64_t* waited,
                                                                    bool plain = false, bool idle = false) {
  if (!plain && !rc_plain_time()) return false;
  const uint64_t b = uint64_t(g_psx_cyc_batch) + bat;
  const uint64_t count = psx_cycle_count + b;
  const uint64_t ready = idle && plain ? 0 : ctx->gte_ready_cycle;
  const uint64_t w = ready > count ? ready - count : 0;
  const uint64_t end = count + w;
  if ((b | w) != 0 && (psx_next_service_cycle == 0 || end >= psx_next_service_cycle)) return false;
  bat = 0;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  psx_cycle_count = end;
  *waited = w;
  return true;
}

// The GTE's moves. The wait for a running command: in line when it reaches
// no device service, else the flush, then the runtime's wait only when the
// command is still running (the runtime's own flush then finds the batch
// empty).
static inline __attribute__((always_inline)) void rc_gte_stall(CPUState* ctx, uint32_t& bat) {
  uint64_t w;
  if (rc_gte_wait_quiet(ctx, bat, &w)) return;
  rc_flush(bat);
  if (ctx->gte_ready_cycle > psx_cycle_count) psx_gte_stall(ctx);
}

// MFC2/CFC2's wait and pending load: the pending load's latency is the wait
// (0 with the command done), as the runtime sets it.
static inline __attribute__((always_inline)) void rc_gte_read(CPUState* ctx, uint32_t dest, uint32_t& bat) {
  uint64_t w;
  if (rc_gte_wait_quiet(ctx, bat, &w)) {
    ctx->pending_load_latency = uint32_t(w);
    ctx->pending_load_reg = uint8_t(dest);
    return;
  }
  rc_flush(bat);
  if (ctx->gte_ready_cycle > psx_cycle_count) {
    psx_gte_read(ctx, dest);
    return;
  }
  ctx->pending_load_latency = 0;
  ctx->pending_load_reg = uint8_t(dest);
}

// A command: its effects (psx_hle_gte_execute is gte_execute without the
// charge), then psx_gte_set's wait for the command before and the new busy
// time, in line when the wait reaches no device service (at scale 1, which
// plain time means, the busy time is the latency itself). lat is the
// command's latency from the runtime's table.
extern "C" void psx_hle_gte_execute(CPUState* ctx, uint32_t command);
extern "C" int (*g_psx_projection_command)(CPUState* ctx, uint32_t command);
extern "C" void gte_projection_known_0(CPUState* ctx, uint32_t command);
extern "C" void gte_projection_known_1(CPUState* ctx, uint32_t command);
extern "C" void gte_projection_known_2(CPUState* ctx, uint32_t command);
extern "C" void gte_projection_known_3(CPUState* ctx, uint32_t command);
extern "C" void gte_projection_known_4(CPUState* ctx, uint32_t command);
extern "C" void gte_projection_known_5(CPUState* ctx, uint32_t command);
extern "C" void gte_projection_known_6(CPUState* ctx, uint32_t command);
extern "C" void gte_projection_known_7(CPUState* ctx, uint32_t command);
// psx_hle_gte_execute, with an RTPS or RTPT (cmd is the instruction's
// constant) calling its own entry for its vertex count, sf and lm.
static inline __attribute__((always_inline)) void rc_gte_command(CPUState* ctx, uint32_t cmd) {
  const uint32_t f = cmd & 0x3Fu;
  const uint32_t bits = ((cmd >> 18) & 2u) | ((cmd >> 10) & 1u);
  switch (f == 0x30u ? 4u | bits : f == 0x01u ? bits : 8u) {
    case 0: gte_projection_known_0(ctx, cmd); return;
    case 1: gte_projection_known_1(ctx, cmd); return;
    case 2: gte_projection_known_2(ctx, cmd); return;
    case 3: gte_projection_known_3(ctx, cmd); return;
    case 4: gte_projection_known_4(ctx, cmd); return;
    case 5: gte_projection_known_5(ctx, cmd); return;
    case 6: gte_projection_known_6(ctx, cmd); return;
    case 7: gte_projection_known_7(ctx, cmd); return;
    default: psx_hle_gte_execute(ctx, cmd); return;
  }
}
static inline __attribute__((always_inline)) void rc_gte_exec(CPUState* ctx, uint32_t cmd, uint32_t lat, uint32_t& bat) {
  rc_commit(bat);
  rc_gte_command(ctx, cmd);
  uint64_t w;
  if (rc_gte_wait_quiet(ctx, bat, &w)) {
    ctx->gte_ready_cycle = psx_cycle_count + lat;
    return;
  }
  psx_gte_set(ctx, lat);
}

// MFC2 and SWC2's value: the register file holds each register in its read
// form, and gte_read_data's rule per register is applied to the stored word
// here (r is a constant, so only its own case is left). IRGB, ORGB and LZCR
// are worked out by the runtime.
static inline __attribute__((always_inline)) uint32_t rc_gte_read_data(CPUState* ctx, uint32_t r, uint32_t& bat) {
  const uint32_t* d = ctx->cop2_data;
  switch (r) {
    case 1: case 3: case 5: case 8: case 9: case 10: case 11: return uint32_t(int32_t(int16_t(d[r])));
    case 7: case 16: case 17: case 18: case 19: return d[r] & 0xFFFFu;
    case 15: return d[14];
    case 28: case 29: case 31: rc_commit(bat); return gte_read_data(ctx, uint8_t(r));
    default: return r < 32 ? d[r] : 0;
  }
}

// CFC2: gte_read_ctrl's rule (R33, L33, LB3, H, DQA, ZSF3 and ZSF4 read
// sign-extended).
static inline __attribute__((always_inline)) uint32_t rc_gte_read_ctrl(CPUState* ctx, uint32_t r) {
  if (r > 31) return 0;
  const uint32_t v = ctx->cop2_ctrl[r];
  return ((0x6C101010u >> r) & 1) ? uint32_t(int32_t(int16_t(v))) : v;
}

// MTC2 and LWC2 of a register whose write is a store of its read form (no
// packed colour, FIFO, count or precision side effect): the store in line
// while the register file is in its read form, which every write, command
// and restore leaves it in. The one record that is not, a cleared context
// (LZCR 0, while LZCR is never 0 in read form), goes through the runtime's
// write, which first brings the whole file to its read form.
// True when the store was made in line.
static inline __attribute__((always_inline)) bool rc_gte_write_data(CPUState* ctx, uint32_t r, uint32_t v, uint32_t& bat) {
  uint32_t* d = ctx->cop2_data;
  if (__builtin_expect(d[31] != 0, 1)) {
    switch (r) {
      case 0: case 2: case 4: case 6: case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27:
        d[r] = v;
        return true;
      case 1: case 3: case 5: case 8: d[r] = uint32_t(int32_t(int16_t(v))); return true;
      case 7: case 16: case 17: case 18: case 19: d[r] = v & 0xFFFFu; return true;
      default: break;
    }
  }
  rc_commit(bat);
  gte_write_data(ctx, uint8_t(r), v);
  return false;
}

// CTC2 of any register but FLAG, the same way.
static inline __attribute__((always_inline)) bool rc_gte_write_ctrl(CPUState* ctx, uint32_t r, uint32_t v, uint32_t& bat) {
  if (__builtin_expect(ctx->cop2_data[31] != 0, 1) && r < 31) {
    ctx->cop2_ctrl[r] = ((0x6C101010u >> r) & 1) ? uint32_t(int32_t(int16_t(v))) : v;
    return true;
  }
  rc_commit(bat);
  gte_write_ctrl(ctx, uint8_t(r), v);
  return false;
}

// The cycles a block may charge from the count an in-line GTE wait just
// left (batch empty) before a device service falls due: a later move's wait,
// with the GTE idle and the count grown by bat since, is quiet exactly when
// bat is below this (1 with a service due already or asked for now: only
// bat 0 is then quiet). Held to 32 bits, which only makes it shorter.
static inline __attribute__((always_inline)) uint32_t rc_gte_room() {
  const uint64_t c = psx_cycle_count, n = psx_next_service_cycle;
  if (n <= c) return 1;
  return n - c > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n - c);
}

// The GTE's moves and commands in a fast body. Each does what the
// straightforward body's macros do; when it made its wait in line and its
// register access or command with no call that may service a device, charge
// cycles through the runtime or switch a mode, the notes of the chain of fast
// bodies (qk and sm, see rc_store_chain) still hold, else they are cleared.
// With qk the wait leaves out the test of plain time, and a command's commit
// is the batch's set (the batch is empty).
// A move's or read's wait made in line notes its room. roomy: an earlier
// move or read of the same body waited in line since the last command, with
// only loads, ALU instructions and GTE moves run since (the recompiler sees
// them), so the batch is still empty and the count is that wait's: with qk
// still set, a bat below the room means this wait would find the GTE idle
// and no service due, and would only move bat into the count. The move then
// leaves bat where it is (the next flush moves it, with the same sum) and
// makes no wait.
static inline __attribute__((always_inline)) void rc_gte_fast_write(CPUState* ctx, bool ctrl, uint32_t r, uint32_t v,
                                                                    uint32_t& bat, bool& qk, bool& sm, uint32_t& room,
                                                                    bool idle = false, bool roomy = false) {
  uint64_t w;
  if (roomy && qk && bat < room) {
  } else if (rc_gte_wait_quiet(ctx, bat, &w, qk, idle)) {
    room = rc_gte_room();
  } else {
    qk = sm = rc_gq_ = false;
    rc_flush(bat);
    if (ctx->gte_ready_cycle > psx_cycle_count) psx_gte_stall(ctx);
  }
  if (!(ctrl ? rc_gte_write_ctrl(ctx, r, v, bat) : rc_gte_write_data(ctx, r, v, bat))) qk = sm = rc_gq_ = false;
}

// MFC2/CFC2's wait and pending load; the value of the wait.
static inline __attribute__((always_inline)) uint32_t rc_gte_fast_read(CPUState* ctx, uint32_t dest, uint32_t& bat,
                                                                       bool& qk, bool& sm, uint32_t& room,
                                                                       bool idle = false, bool roomy = false) {
  uint64_t w;
  if (roomy && qk && bat < room) {
    ctx->pending_load_latency = 0;
    ctx->pending_load_reg = uint8_t(dest);
    return 0;
  }
  if (rc_gte_wait_quiet(ctx, bat, &w, qk, idle)) {
    room = rc_gte_room();
    ctx->pending_load_latency = uint32_t(w);
    ctx->pending_load_reg = uint8_t(dest);
    return uint32_t(w);
  }
  qk = sm = rc_gq_ = false;
  rc_gte_read(ctx, dest, bat);
  return ctx->pending_load_latency;
}

// MFC2's value: the registers the runtime works out (IRGB, ORGB, LZCR)
// commit the cycles first.
static inline __attribute__((always_inline)) uint32_t rc_gte_fast_read_data(CPUState* ctx, uint32_t r, uint32_t& bat,
                                                                            bool& qk, bool& sm) {
  if (r == 28 || r == 29 || r == 31) qk = sm = rc_gq_ = false;
  return rc_gte_read_data(ctx, r, bat);
}

// A command. The render-pass projection hook may rewrite the matrix and
// uninstall itself: with it installed the notes are cleared.
static inline __attribute__((always_inline)) void rc_gte_fast_exec(CPUState* ctx, uint32_t cmd, uint32_t lat,
                                                                   uint32_t& bat, bool& qk, bool& sm) {
  if (qk) {
    g_psx_cyc_batch += bat;
    bat = 0;
  } else {
    rc_commit(bat);
  }
  if (g_psx_projection_command != nullptr) qk = sm = rc_gq_ = false;
  rc_gte_command(ctx, cmd);
  uint64_t w;
  if (rc_gte_wait_quiet(ctx, bat, &w, qk)) {
    ctx->gte_ready_cycle = psx_cycle_count + lat;
    return;
  }
  qk = sm = rc_gq_ = false;
  psx_gte_set(ctx, lat);
}

#define RC_COMMIT() rc_commit(bat_)
#define RC_FLUSH() rc_flush(bat_)
#define RC_FLUSH_SERVICED() rc_flush_serviced(bat_)
#define RC_FLUSH_AGAIN() rc_flush_again(bat_)
#define RC_LOOP_BULK(site, n) psx_loop_bulk_rounds(ctx, (site), (n))
#define RC_FN_EXIT() do { rc_commit(bat_); if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush(); return; } while (0)
#define RC_BODY_EXIT() do { rc_commit(bat_); if (g_psx_cyc_bb_defer <= 0) psx_cyc_batch_flush(); return; } while (0)
#define RC_EXIT() RC_FN_EXIT()
#define RC_DEFER_INC() (++g_psx_cyc_bb_defer)
#define RC_LAST_ENTRY(e) (g_psx_last_fn_entry = (e))
#define RC_FETCH(pc) rc_fetch(ctx, (pc), bat_)
#define RC_SLICE(pc, n) (RC_COMMIT(), psx_slice_block_impl(ctx, (pc), (n), 0))
// A check that would only count itself is counted inline.
#define RC_CHECK_AT(t) \
  (RC_COMMIT(), psx_check_interrupts_quiet(ctx) ? psx_check_interrupts_count_quiet() : psx_check_interrupts_at(ctx, (t)))
// The same check, true when it was quiet (it only counted itself).
#define RC_CHECK_QUIET_AT(t)                                                                       \
  (RC_COMMIT(), psx_check_interrupts_quiet(ctx) ? (psx_check_interrupts_count_quiet(), true) \
                                                : (psx_check_interrupts_at(ctx, (t)), false))
// A check right after a quiet one with nothing run in between but compiled
// instructions: quiet again unless it is the one that polls.
#define RC_CHECK_AGAIN_QUIET() \
  (((g_psx_check_fast_count + 1) & (PSX_CHECK_POLL_PERIOD - 1)) != 0 ? (psx_check_interrupts_count_quiet(), true) : false)
#define RC_NATIVE_OK(a) psx_game_text_native_ok(a)
#define RC_LW(a, d, m, pc) rc_load<uint32_t, psx_cyc_load_word_slow>(ctx, (a), (d), (m), (pc), bat_)
#define RC_LH(a, d, m, pc) rc_load<uint16_t, psx_cyc_load_half_slow>(ctx, (a), (d), (m), (pc), bat_)
#define RC_LB(a, d, m) rc_lb(ctx, (a), (d), (m), bat_)
#define RC_LWL(a, o, d, m) (RC_COMMIT(), psx_lwl(ctx, (a), (o), (d), (m)))
#define RC_LWR(a, o, d, m) (RC_COMMIT(), psx_lwr(ctx, (a), (o), (d), (m)))
#define RC_SWL(a, v) (RC_COMMIT(), psx_swl(ctx, (a), (v)))
#define RC_SWR(a, v) (RC_COMMIT(), psx_swr(ctx, (a), (v)))
#define RC_STORE_PC(pc) (RC_COMMIT(), g_debug_last_store_pc = (pc))
// The two notes of a chain of fast bodies (see rc_store_chain): kept in
// memory rather than in locals, so that the straightforward bodies of a
// large function do not lose a register to them. Every entry into a fast
// body through its guard clears them, and every call out clears them after
// it returns, so compiled code run inside a call leaves them false.
static bool rc_qk_ = false;
static bool rc_sm_ = false;
static uint32_t rc_pk_ = ~0u;
// The room of the last in-line GTE wait of a fast body (rc_gte_room).
static uint32_t rc_gr_ = 0;
#define RC_STORE_CHAIN(a, v, w, pc) rc_store_chain<(w)>(ctx, (a), (v), (pc), bat_, rc_sm_, rc_qk_, rc_pk_)
// The quiet checks of a ring's warm copies (loops of a few blocks): at each
// way into the warm copies ql_ and q0_ take one more than the number of
// checks before the one that polls; each quiet check of the stay only counts
// ql_ down (to 1 at the polling one: the decrement that reaches 0 is the
// test, and is undone), and every way out, and the flush before a device
// service, first adds the checks made since the last count (q0_ - ql_: the
// extra one cancels) to the counters, as psx_check_interrupts_count_quiet
// would have one by one.
// The stay holds the cycle count the same way, as the cycles left to the
// cycle before the next service cycle: every way in sets ns_ to
// psx_next_service_cycle - 1 and cc_ to ns_ - psx_cycle_count (and copies
// the RAM base and mask, ram_ and rm_, into the locals), the stay's edges
// take their cycles off cc_ alone, a service falling due when cc_ goes below
// 0 (the count has reached the next service cycle; the test is the sign the
// subtraction leaves, with no compare), and every way out and
// the flush before a device service store the count ns_ - cc_ back first
// (the count then moves in one register rather than in memory, and an
// edge's test is the subtraction's sign: the stay's instructions read no
// clock, and nothing else runs within it). Only a device service or a
// device register write moves the next service cycle, and the stay makes
// no device access (its stores and loads are plain RAM ones), so ns_ is
// read again only after a device service; the stay's RAM stores would
// otherwise make the compiler read it again after each one. (The count and
// the next service cycle are never 2^63 apart, so the signed difference
// orders them as the unsigned compare would; a next service cycle of 0,
// a service at the next charge, leaves ns_ at 2^64 - 1 and cc_ below 0.)
// A service falling due and the polling check are marked unlikely: the
// compiler then lays the rounds out as one straight path, the ways out
// aside, and gives the rounds' values the registers first. They are rare
// (a service comes thousands of cycles apart, the polling check once in
// PSX_CHECK_POLL_PERIOD checks), and so marked: with the default weight of
// a plain expect the compiler takes a way out for nearly as frequent as the
// rounds, and spills a round's value rather than save a register around
// the calls on those ways. The branch that goes on round the ring is marked
// likely for the same reason.
constexpr double kRcRingStayProbability = 0.9999;
static inline __attribute__((always_inline)) uint32_t rc_ring_checks_left() {
  return uint32_t(PSX_CHECK_POLL_PERIOD - 1 - (g_psx_check_fast_count & (PSX_CHECK_POLL_PERIOD - 1)));
}
static inline __attribute__((always_inline)) void rc_ring_count(uint32_t& q0, uint32_t ql, uint64_t cc, uint64_t ns,
                                                                uint32_t& sc) {
  psx_cycle_count = ns - cc;
  g_guest_store_count += sc;
  sc = 0;
  const uint32_t n = q0 - ql;
  q0 = ql;
  g_psx_check_path[0] += n;
  g_psx_check_path[2] += n;
  g_psx_check_fast_count += n;
}
// rc_flush_again for a ring's warm copy.
// In two halves for a warm copy holding registers in its locals, which it
// writes back between them: the batch added to the clock and whether a
// device service is due, then the service.
static inline __attribute__((always_inline)) bool rc_ring_due(uint32_t& bat, uint64_t& cc) {
  const uint32_t b = bat;
  bat = 0;
  if (b == 0) return false;
  cc -= b;
  return __builtin_expect_with_probability(int64_t(cc) < 0, 0, kRcRingStayProbability);
}
static inline __attribute__((always_inline)) void rc_ring_service(uint32_t& q0, uint32_t ql, uint64_t& cc, uint64_t& ns,
                                                                  uint8_t*& ram, uint32_t& rm, uint32_t& sc) {
  rc_ring_count(q0, ql, cc, ns, sc);
  psx_devices_service_to_now();
  ns = psx_next_service_cycle - 1;
  cc = ns - psx_cycle_count;
  ram = g_psx_ram;
  rm = g_psx_ram_mask & 0x1FFFFFFFu;
}
static inline __attribute__((always_inline)) bool rc_flush_ring(uint32_t& bat, uint32_t& q0, uint32_t ql, uint64_t& cc,
                                                                uint64_t& ns, uint8_t*& ram, uint32_t& rm, uint32_t& sc) {
  if (!rc_ring_due(bat, cc)) return false;
  rc_ring_service(q0, ql, cc, ns, ram, rm, sc);
  return true;
}
// A warm stay written as a function of its own (the recompiler's
// split_warm_stays): the locals it uses, copied in and back out.
// Not inlined (that would bring back the large function's register
// pressure), and without code hoisting: the loads that two of a round's
// three ways out make first (the check counters) would be hoisted into
// every round, where they only take registers.
#if defined(__GNUC__) && !defined(__clang__)
#define RC_STAY_FN __attribute__((noinline, optimize("no-code-hoisting")))
#else
#define RC_STAY_FN __attribute__((noinline))
#endif
struct RcStay {
  uint64_t cc, ns;
  uint8_t* ram;
  uint32_t bat, wk, ql, q0, rm;
  uint32_t r[32];
  uint8_t lc[33];
  bool st, wz;
};
#define RC_RING_ENTER()                                                                                \
  (ns_ = psx_next_service_cycle - 1, cc_ = ns_ - psx_cycle_count, ram_ = g_psx_ram, rm_ = g_psx_ram_mask & 0x1FFFFFFFu, \
   ql_ = q0_ = rc_ring_checks_left() + 1)
#define RC_RING_COUNT() rc_ring_count(q0_, ql_, cc_, ns_, sc_)
#define RC_RING_AGAIN_QUIET() (__builtin_expect_with_probability(--ql_ != 0, 1, kRcRingStayProbability) || (ql_ = 1, false))
#define RC_FLUSH_RING() rc_flush_ring(bat_, q0_, ql_, cc_, ns_, ram_, rm_, sc_)
#define RC_RING_DUE() rc_ring_due(bat_, cc_)
#define RC_RING_SERVICE() rc_ring_service(q0_, ql_, cc_, ns_, ram_, rm_, sc_)
#define RC_FLUSH_CHAIN() rc_flush_chain(bat_, rc_qk_)
// Stores: a plain RAM store in line, any other through the context's
// callback (core/ram_store.h).
#define RC_SB(a, v) psx_store<1>(ctx, (a), (v), g_debug_last_store_pc)
#define RC_SH(a, v) psx_store<2>(ctx, (a), (v), g_debug_last_store_pc)
#define RC_SW(a, v) psx_store<4>(ctx, (a), (v), g_debug_last_store_pc)
#define RC_MULDIV_SET(l) rc_muldiv_set(ctx, (l), bat_)
#define RC_MULT_LAT_S(v) psx_mult_latency_of(uint32_t((v) ^ ((v) >> 31)))
#define RC_MULT_LAT_U(v) psx_mult_latency_of(v)
#define RC_MULDIV_STALL() rc_muldiv_stall(ctx, bat_)
#define RC_GTE_STALL() rc_gte_stall(ctx, bat_)
#define RC_GTE_READ(r) rc_gte_read(ctx, (r), bat_)
#define RC_GTE_READ_W(r) (rc_gte_read(ctx, (r), bat_), ctx->pending_load_latency)
#define RC_LWC2(a) (RC_COMMIT(), psx_cyc_lwc2_read(ctx, (a)))
#define RC_GTE_EXEC(c) (RC_COMMIT(), gte_execute(ctx, (c)))
#define RC_GTE_EXEC_LAT(c, l) rc_gte_exec(ctx, (c), (l), bat_)
#define RC_GTE_RD(r) rc_gte_read_data(ctx, (r), bat_)
#define RC_GTE_RC(r) rc_gte_read_ctrl(ctx, (r))
#define RC_GTE_WD(r, v) rc_gte_write_data(ctx, (r), (v), bat_)
#define RC_GTE_WC(r, v) rc_gte_write_ctrl(ctx, (r), (v), bat_)
#define RC_GTE_PREC_STORE(a, r) (RC_COMMIT(), gte_precision_store_word((a), (r)))
// The GTE's moves and commands in a fast body (rc_gte_fast_write).
#define RC_GTE_FAST_WD(r, v) rc_gte_fast_write(ctx, false, (r), (v), bat_, rc_qk_, rc_sm_, rc_gr_)
#define RC_GTE_FAST_WC(r, v) rc_gte_fast_write(ctx, true, (r), (v), bat_, rc_qk_, rc_sm_, rc_gr_)
#define RC_GTE_FAST_READ_W(r) rc_gte_fast_read(ctx, (r), bat_, rc_qk_, rc_sm_, rc_gr_)
// The same with the GTE known idle.
#define RC_GTE_IDLE_WD(r, v) rc_gte_fast_write(ctx, false, (r), (v), bat_, rc_qk_, rc_sm_, rc_gr_, true)
#define RC_GTE_IDLE_WC(r, v) rc_gte_fast_write(ctx, true, (r), (v), bat_, rc_qk_, rc_sm_, rc_gr_, true)
#define RC_GTE_IDLE_READ_W(r) rc_gte_fast_read(ctx, (r), bat_, rc_qk_, rc_sm_, rc_gr_, true)
// The same within the room of the body's last wait.
#define RC_GTE_ROOM_WD(r, v) rc_gte_fast_write(ctx, false, (r), (v), bat_, rc_qk_, rc_sm_, rc_gr_, true, true)
#define RC_GTE_ROOM_WC(r, v) rc_gte_fast_write(ctx, true, (r), (v), bat_, rc_qk_, rc_sm_, rc_gr_, true, true)
#define RC_GTE_ROOM_READ_W(r) rc_gte_fast_read(ctx, (r), bat_, rc_qk_, rc_sm_, rc_gr_, true, true)
#define RC_GTE_FAST_RD(r) rc_gte_fast_read_data(ctx, (r), bat_, rc_qk_, rc_sm_)
#define RC_GTE_FAST_RC(r) rc_gte_read_ctrl(ctx, (r))
#define RC_GTE_FAST_EXEC_LAT(c, l) rc_gte_fast_exec(ctx, (c), (l), bat_, rc_qk_, rc_sm_)
#define RC_SYSCALL(code) (RC_COMMIT(), psx_syscall(ctx, (code)))
#define RC_BREAK(code, pc) (RC_COMMIT(), psx_break(ctx, (code), (pc)))
#define RC_OVERFLOW() (RC_COMMIT(), psx_arith_overflow(ctx))
#define RC_UNALIGNED(a, pc) (RC_COMMIT(), psx_unaligned_access(ctx, (a), (pc)))
#define RC_RFE_MARK() (RC_COMMIT(), psx_rfe_mark_escape())
#define RC_UNKNOWN(pc, key) (RC_COMMIT(), psx_unknown_dispatch(ctx, (pc), (key)))
#define RC_MOD_ENTRY(e) (RC_COMMIT(), psx_mod_function_entry(ctx, (e)))
#define RC_BAD_ENTRY(e, t) (RC_COMMIT(), psx_native_bad_entry(ctx, (e), (t)))
#define RC_MOD_INSN(pc, w) (RC_COMMIT(), psx_mod_instruction(ctx, (pc), (w)))
)";

// The unaligned load and store helpers and the cycle-batch commit of every
// library form of the compiled code; `s_cb` names the library's callback
// table.
const char* kCallbackMemoryHelpers = R"(static inline uint32_t rc_lwl(CPUState* ctx, uint32_t a, uint32_t old, uint32_t d, uint32_t m) {
  const uint32_t w = s_cb->load_word_slow(ctx, a & ~3u, d, m);
  const uint32_t sh = (a & 3) * 8;
  return (old & (0x00FFFFFFu >> sh)) | (w << (24 - sh));
}

static inline uint32_t rc_lwr(CPUState* ctx, uint32_t a, uint32_t old, uint32_t d, uint32_t m) {
  const uint32_t w = s_cb->load_word_slow(ctx, a & ~3u, d, m);
  const uint32_t sh = (a & 3) * 8;
  return (old & ~(0xFFFFFFFFu >> sh)) | (w >> sh);
}

// SWL and SWR to an I/O register go out as the narrow store with the same
// bus word (psx_swl in the runtime); to memory they merge.
static inline int rc_io_register(uint32_t a) { return a < 0xC0000000u && (a & 0x1FFFFFFFu) - 0x1F801000u < 0x3000u; }

static inline void rc_swl(CPUState* ctx, uint32_t addr, uint32_t value) {
  const uint32_t a = addr & ~3u;
  if (rc_io_register(a)) {
    switch (addr & 3) {
      case 0: ctx->write_byte(a, value >> 24); return;
      case 1: ctx->write_half(a, value >> 16); return;
      case 2: ctx->write_half(a, value >> 8); return;
      default: ctx->write_word(a, value); return;
    }
  }
  const uint32_t m = ctx->read_word(a);
  const uint32_t sh = (addr & 3) * 8;
  ctx->write_word(a, (m & ~(0xFFFFFFFFu >> (24 - sh))) | (value >> (24 - sh)));
}

static inline void rc_swr(CPUState* ctx, uint32_t addr, uint32_t value) {
  const uint32_t a = addr & ~3u;
  if (rc_io_register(a)) {
    switch (addr & 3) {
      case 0: ctx->write_word(a, value); return;
      case 1: ctx->write_half(a, value << 8); return;
      case 2: ctx->write_half(a + 2, value); return;
      default: ctx->write_byte(a + 3, value); return;
    }
  }
  const uint32_t m = ctx->read_word(a);
  const uint32_t sh = (addr & 3) * 8;
  ctx->write_word(a, (m & ~(0xFFFFFFFFu << sh)) | (value << sh));
}

static inline __attribute__((always_inline)) void rc_commit(uint32_t& bat) {
  if (bat != 0) {
    rc_charge(bat);
    bat = 0;
  }
}
)";

const char* kOverlayPreludeHead = R"(// Generated by tools/recompiler: a native overlay library. Do not edit.
// The library reaches the runtime only through the callback table handed to
// overlay_init; it batches the cycles its code charges and hands them over
// through the table's cpu_charge at every block exit and in overlay_flush_cycles.
#include <cstdint>
#include <cstring>

#include "core/cpu_state.h"
#include "core/psx_muldiv.h"
#include "interp/overlay_callbacks.h"

#pragma GCC diagnostic ignored "-Wunused-label"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"

#define RC_EXPORT __attribute__((visibility("default")))

static const OverlayCallbacks* s_cb = nullptr;  // handed to overlay_init
static uint32_t s_pending = 0;                  // cycles charged, not yet handed over
static int s_depth = 0;                         // running functions of this library

static inline __attribute__((always_inline)) void rc_flush() {
  if (s_pending != 0) {
    const uint32_t n = s_pending;
    s_pending = 0;
    s_cb->cpu_charge(n);
  }
}

static inline void rc_charge(uint32_t n) {
  const uint32_t s = s_pending + n;
  if (s < n) rc_flush();
  s_pending += n;
}

)";

const char* kOverlayPreludeTail = R"(
// Services that read guest time see this library's cycles first.
#define RC_SYNC() (rc_commit(bat_), rc_flush())
#define RC_COMMIT() rc_commit(bat_)
#define RC_FLUSH() RC_SYNC()
#define RC_EXIT() do { RC_COMMIT(); if (s_depth > 0 && --s_depth == 0) rc_flush(); return; } while (0)
#define RC_DEFER_INC() (++s_depth)
#define RC_LAST_ENTRY(e) ((void)0)
#define RC_FETCH(pc) s_cb->icache_fetch(ctx, (pc))
#define RC_CHECK_AT(t) s_cb->check_interrupts_at(ctx, (t))
#define RC_NATIVE_OK(a) s_cb->game_text_native_ok(a)
#define RC_LW(a, d, m, pc) s_cb->load_word_slow(ctx, (a), (d), (m))
#define RC_LH(a, d, m, pc) s_cb->load_half_slow(ctx, (a), (d), (m))
#define RC_LB(a, d, m) s_cb->load_byte(ctx, (a), (d), (m))
#define RC_LWL(a, o, d, m) rc_lwl(ctx, (a), (o), (d), (m))
#define RC_LWR(a, o, d, m) rc_lwr(ctx, (a), (o), (d), (m))
#define RC_SWL(a, v) rc_swl(ctx, (a), (v))
#define RC_SWR(a, v) rc_swr(ctx, (a), (v))
#define RC_STORE_PC(pc) (*s_cb->last_store_pc = (pc))
#define RC_SB(a, v) ctx->write_byte((a), (v))
#define RC_SH(a, v) ctx->write_half((a), (v))
#define RC_SW(a, v) ctx->write_word((a), (v))
#define RC_MULDIV_SET(l) (RC_SYNC(), s_cb->muldiv_set(ctx, (l)))
#define RC_MULT_LAT_S(v) s_cb->mult_latency_s(v)
#define RC_MULT_LAT_U(v) s_cb->mult_latency_u(v)
#define RC_MULDIV_STALL() (RC_SYNC(), s_cb->muldiv_stall(ctx))
#define RC_GTE_STALL() (RC_SYNC(), s_cb->gte_stall(ctx))
#define RC_GTE_READ(r) (RC_SYNC(), s_cb->gte_read(ctx, (r)))
#define RC_LWC2(a) s_cb->lwc2_read(ctx, (a))
#define RC_GTE_EXEC(c) (RC_SYNC(), s_cb->gte_execute(ctx, (c)))
#define RC_GTE_EXEC_LAT(c, l) RC_GTE_EXEC(c)
#define RC_GTE_RD(r) s_cb->gte_read_data(ctx, (r))
#define RC_GTE_RC(r) s_cb->gte_read_ctrl(ctx, (r))
#define RC_GTE_WD(r, v) s_cb->gte_write_data(ctx, (r), (v))
#define RC_GTE_WC(r, v) s_cb->gte_write_ctrl(ctx, (r), (v))
#define RC_GTE_PREC_STORE(a, r) s_cb->gte_precision_store_word((a), (r))
#define RC_SYSCALL(code) (RC_SYNC(), s_cb->syscall(ctx, (code)))
#define RC_RFE_MARK() s_cb->rfe_mark_escape()
#define RC_UNKNOWN(pc, key) (RC_SYNC(), s_cb->unknown_dispatch(ctx, (pc), (key)))
#define RC_BAD_ENTRY(e, t) s_cb->native_bad_entry(ctx, (e), (t))
#define RC_MOD_ENTRY(e) (RC_SYNC(), s_cb->mod_function_entry(ctx, (e)))
#define RC_MOD_INSN(pc, w) (RC_SYNC(), s_cb->mod_instruction(ctx, (pc), (w)))

extern "C" RC_EXPORT uint32_t overlay_abi(void) { return OVERLAY_LIBRARY_ABI; }
extern "C" RC_EXPORT int overlay_init(const void* callbacks) {
  s_cb = static_cast<const OverlayCallbacks*>(callbacks);
  return 0;
}
extern "C" RC_EXPORT void overlay_flush_cycles(void) { rc_flush(); }
)";

// The empty BIOS backend and static overlay tables a game image links with.
const char* kEmptyBiosAndOverlays = R"(
const PsxBiosDispatchEntry OpenBIOS_dispatch_table[1] = {};
const uint32_t OpenBIOS_dispatch_table_count = 0;
const uint32_t OpenBIOS_shell_rom_phys = 0;
const uint32_t OpenBIOS_shell_size = 0;
const PsxBiosKernelBody OpenBIOS_kernel_bodies[1] = {};
const uint32_t OpenBIOS_kernel_body_count = 0;
const PsxKernelPatchRange OpenBIOS_kernel_patch_ranges[1] = {};
const uint32_t OpenBIOS_kernel_patch_range_count = 0;
const PsxBiosImage OpenBIOS_bios_image = {0, 0, 0, 0, 0, 0, 0, 0, "", "EMPTY", 1};
const PsxBiosBackend OpenBIOS_psx_bios_backend = {
    &OpenBIOS_bios_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call,
    OpenBIOS_kernel_bodies, 0, OpenBIOS_kernel_patch_ranges, 0,
};
const PsxBiosBackend* const psx_bios_builtin_registry[1] = {&OpenBIOS_psx_bios_backend};
const uint32_t psx_bios_builtin_registry_count = 1;
)";

const char* kEmptyOverlays = R"(
const PsxOverlayEntry psx_ov_entries[1] = {};
const uint32_t psx_ov_entry_count = 0;
const PsxOverlayVariant psx_ov_variants[1] = {};
const uint32_t psx_ov_variant_count = 0;
const uint32_t psx_ov_hash_addr[1] = {0};
const uint32_t psx_ov_hash_idx[1] = {0};
const uint32_t psx_ov_hash_slots = 1;
)";

const char* kEmptyGame = R"(
const PsxGameDispatchRow k_psx_game_dispatch[1] = {};
const uint32_t k_psx_game_dispatch_count = 0;
const uint16_t k_psx_game_dispatch_index[1] = {};
const uint32_t k_psx_game_dispatch_index_count = 0;
const uint32_t k_psx_game_dispatch_index_base = 0x80010000u;
const PsxCodeRange k_psx_game_code_ranges[1] = {};
const uint32_t k_psx_game_code_range_count = 0;
const uint32_t k_psx_game_text_lo = 0;
const uint32_t k_psx_game_text_hi = 0;
const uint32_t k_psx_game_entry = 0;
)";

std::string game_fn_name(const Emitter&, uint32_t e) { return fmt("func_%08X", e); }
uint32_t identity(const Emitter&, uint32_t a) { return a; }

void declare_functions(std::string& s, const Program& p, const Emitter& em) {
  s += "extern \"C\" {\n";
  for (const auto& [e, f] : p.funcs) s += "RC_EXPORT void " + em.fn_name(em, e) + "(CPUState* ctx);\n";
  for (const auto& [e, owner] : p.secondary_owner) s += "RC_EXPORT void " + em.fn_name(em, e) + "(CPUState* ctx);\n";
  s += "}\n\n";
}

}  // namespace

const char* callback_memory_helpers() { return kCallbackMemoryHelpers; }

// ---------------------------------------------------------------------------
// PS-X EXE
// ---------------------------------------------------------------------------

bool parse_psx_exe(const std::vector<uint8_t>& bytes, PsxExe* out, std::string* error) {
  if (bytes.size() < 0x800) {
    *error = fmt("file of %zu bytes is shorter than the 2048-byte PS-X EXE header", bytes.size());
    return false;
  }
  if (std::memcmp(bytes.data(), "PS-X EXE", 8) != 0) {
    *error = "no PS-X EXE magic";
    return false;
  }
  out->entry = rd32(&bytes[0x10]);
  out->gp = rd32(&bytes[0x14]);
  out->load_address = rd32(&bytes[0x18]);
  const uint32_t size = rd32(&bytes[0x1C]);
  if (size > bytes.size() - 0x800) {
    *error = fmt("image size 0x%X exceeds the 0x%zX bytes after the header", size, bytes.size() - 0x800);
    return false;
  }
  const uint32_t phys = out->load_address & 0x1FFFFFFFu;
  if ((out->load_address & 3) || phys >= 0x800000u || size > 0x800000u - phys) {
    *error = fmt("image 0x%08X + 0x%X does not fit in main RAM", out->load_address, size);
    return false;
  }
  if ((out->entry & 3) || out->entry - out->load_address >= size) {
    *error = fmt("entry point 0x%08X lies outside the image", out->entry);
    return false;
  }
  out->image.assign(bytes.begin() + 0x800, bytes.begin() + 0x800 + size);
  return true;
}

// ---------------------------------------------------------------------------
// Game flavour
// ---------------------------------------------------------------------------

void generate_empty(FileSet* out) {
  std::string t =
      "// The empty generated image: what the program links while the game's and the\n"
      "// BIOS's generated code are not part of the build. Written by velk-recompiler\n"
      "// (\"velk-recompiler empty generated/empty\"); do not edit.\n"
      "//\n"
      "// Every table has zero rows (C++ has no empty arrays, so each holds one unused\n"
      "// zero row and its count says 0), and the one compiled-in BIOS backend is an\n"
      "// empty bundled image whose dispatch table is empty. Nothing here marks\n"
      "// continuation passing: no compiled code is present.\n"
      "#include \"core/psx_generated.h\"\n\nextern \"C\" {\n";
  t += kEmptyBiosAndOverlays;
  t += kEmptyGame;
  t += kEmptyOverlays;
  t += "\n}  // extern \"C\"\n";
  (*out)["empty_image.cpp"] = t;
}

bool generate_game(const PsxExe& exe, const GameOptions& options, FileSet* out, std::string* error) {
  CodeSpace code;
  const uint32_t base = exe.load_address;
  const uint32_t size = uint32_t(exe.image.size()) & ~3u;
  code.windows.push_back({base & 0x1FFFFFFFu, size, exe.image.data()});
  const uint32_t seg = exe.entry & 0xE0000000u;
  Program prog;
  prog.code = &code;
  prog.multi_entry = true;
  std::vector<uint32_t> roots{exe.entry};
  for (uint32_t e : options.extra_entries) {
    if ((e & 3) || !code.contains(e)) {
      *error = fmt("entry 0x%08X lies outside the executable's image", e);
      return false;
    }
    roots.push_back(e);
  }
  prog.discover(roots, true);
  // Code addresses stored in the image (function pointers, jump tables) or
  // built by a lui/addiu pair, below the end of the code found so far: a word naming a function
  // prologue (addiu sp, sp, -n) outside every function becomes an entry; any
  // other becomes a resume label of the function it lies in, and the code
  // from it is compiled there.
  if (options.scan_data_pointers) {
    uint32_t text_end = base;
    for (const auto& [e, f] : prog.funcs) text_end = std::max(text_end, f.hi);
    // Stored words, and addresses built in code by lui + addiu/ori (la).
    std::vector<uint32_t> stored;
    for (uint32_t off = 0; off + 4 <= size; off += 4) {
      const uint32_t w = rd32(&exe.image[off]);
      stored.push_back(w);
      if ((w >> 26) != 0x0F) continue;
      const Insn lui{w};
      for (uint32_t k = 1; k <= 4 && off + 4 * k + 4 <= size; ++k) {
        const Insn n{rd32(&exe.image[off + 4 * k])};
        if ((n.op() == 0x09 || n.op() == 0x0D) && n.rs() == lui.rt() && n.rt() == lui.rt()) {
          stored.push_back(n.op() == 0x09 ? (lui.uimm() << 16) + uint32_t(n.simm()) : (lui.uimm() << 16) | n.uimm());
          break;
        }
        if (n.rt() == lui.rt() || classify(n.word) != Kind::Plain) break;
      }
    }
    std::vector<uint32_t> new_roots;
    for (uint32_t v : stored) {
      if ((v & 3) || (v & 0xE0000000u) != seg || !code.contains(v) || v >= text_end) continue;
      if (prog.entries.count(v)) continue;
      bool inside = false;
      for (const auto& [e, f] : prog.funcs) {
        if (f.normal.count(v) || f.slots.count(v)) {
          inside = true;
          break;
        }
      }
      uint32_t w = 0;
      code.word_at(v, &w);
      if (!inside && (w & 0xFFFF8000u) == 0x27BD8000u) new_roots.push_back(v);
      else prog.data_roots.insert(v);
    }
    prog.discover(new_roots, true);
  }
  // Code ranges, rows and the index.
  struct Row {
    uint32_t addr, token, range;
    std::string fn;
  };
  std::map<uint32_t, Row> rows;
  uint32_t range_index = 0;
  uint32_t text_end = base;
  Emitter em{Flavour::Game, prog, code, game_fn_name, identity, identity};
  // An address whose instruction the compiled code leaves to the
  // interpreter gets no row: its body would hand the same address straight
  // back, and the dispatcher would enter it again for ever. Without a row
  // the interpreter runs the instruction (and raises its exception).
  for (auto& [e, f] : prog.funcs) {
    f.range_index = range_index++;
    if (!f.unsupported.count(e)) rows[e] = {e, 0, f.range_index, em.fn_name(em, e)};
    text_end = std::max(text_end, f.hi);
  }
  // A secondary entry is entered through its stub and has a range of its
  // own, equal to that of the function it lies in.
  std::vector<uint32_t> secondary_range_of;
  for (const auto& [e, owner] : prog.secondary_owner) {
    const uint32_t range = range_index++;
    if (!prog.funcs.at(owner).unsupported.count(e)) rows[e] = {e, 0, range, em.fn_name(em, e)};
    secondary_range_of.push_back(owner);
  }
  for (auto& [e, f] : prog.funcs) {
    for (uint32_t l : f.labels) {
      if (l == e || rows.count(l) || f.unsupported.count(l)) continue;
      rows[l] = {l, l, f.range_index, em.fn_name(em, e)};
    }
  }
  if (rows.size() > 0xFFFFu) {
    *error = fmt("%zu dispatch rows exceed the 16-bit index", rows.size());
    return false;
  }
  for (uint32_t m : options.mods.function_entries) em.mod_entries.insert(m);
  for (uint32_t m : options.mods.instructions) em.mod_insns.insert(m);

  // The code units: the functions (and the parts of large ones) spread over
  // options.parts units.
  std::string head = kLinkedPrelude;
  head += "\n";
  declare_functions(head, prog, em);
  std::vector<std::string> pieces;
  for (const auto& [e, f] : prog.funcs) {
    em.out.clear();
    em.emit_function(f);
    if (!f.secondary.empty()) em.emit_multi_entry(f);
    for (std::string& p : unit_pieces(em.out)) pieces.push_back(std::move(p));
  }
  em.out.clear();
  const uint32_t parts = std::max(options.parts, 1u);
  std::vector<std::string> units = spread_units(pieces, parts, head);
  if (parts == 1) {
    (*out)["game_code.cpp"] = std::move(units[0]);
  } else {
    for (uint32_t i = 0; i < parts; ++i) (*out)[fmt("game_code_%u.cpp", i)] = std::move(units[i]);
  }

  // The tables unit.
  std::string t = "// Generated by tools/recompiler. Do not edit.\n#include \"core/psx_generated.h\"\n\n#define RC_EXPORT\n";
  declare_functions(t, prog, em);
  t += "extern \"C\" {\n\n";
  t += fmt("const PsxGameDispatchRow k_psx_game_dispatch[%zu] = {\n", rows.size());
  for (const auto& [a, r] : rows) {
    t += fmt("    {0x%08Xu, 0x%08Xu, %uu, 1u, %s},\n", r.addr, r.token, r.range, r.fn.c_str());
  }
  t += "};\n";
  t += fmt("const uint32_t k_psx_game_dispatch_count = %zu;\n", rows.size());
  const uint32_t index_count = size / 4;
  std::vector<uint32_t> index(index_count, 0);
  uint32_t n = 0;
  for (const auto& [a, r] : rows) {
    ++n;
    const uint32_t i = (a - base) / 4;
    if (i < index_count) index[i] = n;
  }
  t += fmt("const uint16_t k_psx_game_dispatch_index[%u] = {", std::max(index_count, 1u));
  for (uint32_t i = 0; i < index_count; ++i) t += fmt("%s%u", i == 0 ? "\n    " : (i % 32) ? "," : ",\n    ", index[i]);
  if (index_count == 0) t += "0";
  t += "\n};\n";
  t += fmt("const uint32_t k_psx_game_dispatch_index_count = %uu;\n", index_count);
  t += fmt("const uint32_t k_psx_game_dispatch_index_base = 0x%08Xu;\n", base);
  t += fmt("const PsxCodeRange k_psx_game_code_ranges[%u] = {\n", range_index);
  for (const auto& [e, f] : prog.funcs) t += fmt("    {0x%08Xu, 0x%Xu},\n", f.lo, f.hi - f.lo);
  for (uint32_t owner : secondary_range_of) {
    const Function& f = prog.funcs.at(owner);
    t += fmt("    {0x%08Xu, 0x%Xu},\n", f.lo, f.hi - f.lo);
  }
  t += "};\n";
  t += fmt("const uint32_t k_psx_game_code_range_count = %u;\n", range_index);
  const uint32_t text_lo = (base & 0x1FFFFFFFu) & ~0xFFFu;
  const uint32_t text_hi = ((text_end & 0x1FFFFFFFu) + 0xFFFu) & ~0xFFFu;
  t += fmt("const uint32_t k_psx_game_text_lo = 0x%08Xu;\n", text_lo);
  t += fmt("const uint32_t k_psx_game_text_hi = 0x%08Xu;\n", text_hi);
  t += fmt("const uint32_t k_psx_game_entry = 0x%08Xu;\n", exe.entry);
  t += "\n// The game executable's dispatch unit runs in continuation-passing form.\n";
  t += "__attribute__((constructor)) void psx_cps_mark_game_ctor(void) { g_psx_cps_mode = 1; }\n";
  if (options.standalone) t += kEmptyBiosAndOverlays;
  if (options.standalone && options.empty_overlays) t += kEmptyOverlays;
  t += "\n}  // extern \"C\"\n";
  (*out)["game_tables.cpp"] = t;
  return true;
}

// ---------------------------------------------------------------------------
// BIOS flavour
// ---------------------------------------------------------------------------

namespace {

struct BiosLayout {
  BiosOptions o;
  uint32_t rom_phys = 0, rom_size = 0;
  bool in_kernel(uint32_t p) const { return o.kernel_ram_hi > o.kernel_ram_lo && p >= o.kernel_ram_lo && p < o.kernel_ram_hi; }
  bool in_shell(uint32_t p) const { return o.shell_size != 0 && p >= o.shell_phys && p - o.shell_phys < o.shell_size; }
  uint32_t kernel_src() const { return 0x1FC00000u + o.kernel_rom_off; }
  uint32_t shell_rom_phys() const { return 0x1FC00000u + o.shell_rom_off; }
  uint32_t key(uint32_t a) const {
    uint32_t m = a & 0x1FFFFFFFu;
    if (m < 0x800000u) m &= 0x1FFFFFu;
    const uint32_t klen = o.kernel_ram_hi - o.kernel_ram_lo;
    if (klen && m >= kernel_src() && m - kernel_src() < klen) m = m - kernel_src() + o.kernel_ram_lo;
    if (in_shell(m)) return m - o.shell_phys + shell_rom_phys();
    return m;
  }
  // The ROM (KSEG1) form of a code address, used for tokens and stub names.
  uint32_t rom_form(uint32_t a) const {
    const uint32_t p = a & 0x1FFFFFFFu;
    if (in_kernel(p & 0x1FFFFFu) && p < 0x800000u) return 0xA0000000u | (kernel_src() + (p & 0x1FFFFFu) - o.kernel_ram_lo);
    if (p < 0x800000u && in_shell(p & 0x1FFFFFu)) return 0xA0000000u | (shell_rom_phys() + (p & 0x1FFFFFu) - o.shell_phys);
    return 0xA0000000u | p;
  }
};

const BiosLayout* g_layout = nullptr;  // the layout of the BIOS being generated

std::string bios_fn_name(const Emitter&, uint32_t e) { return fmt("OpenBIOS_func_%08X", g_layout->key(e)); }
uint32_t bios_token(const Emitter&, uint32_t a) { return g_layout->rom_form(a); }
uint32_t bios_key(const Emitter&, uint32_t a) { return g_layout->key(a); }

}  // namespace

bool generate_bios(const std::vector<uint8_t>& rom, const BiosOptions& options, FileSet* out, std::string* error) {
  BiosLayout lay;
  lay.o = options;
  lay.rom_phys = options.base & 0x1FFFFFFFu;
  lay.rom_size = uint32_t(rom.size()) & ~3u;
  if (lay.rom_phys != 0x1FC00000u) {
    *error = fmt("BIOS base 0x%08X is not the ROM window 0x1FC00000", options.base);
    return false;
  }
  if (rom.size() == 0 || rom.size() > 0x80000u) {
    *error = fmt("BIOS image of %zu bytes (expected 1 to 0x80000)", rom.size());
    return false;
  }
  const uint32_t klen = options.kernel_ram_hi - options.kernel_ram_lo;
  if (options.kernel_ram_hi < options.kernel_ram_lo || (klen && (uint64_t(options.kernel_rom_off) + klen > rom.size() ||
                                                                  options.kernel_ram_hi > 0x200000u))) {
    *error = "kernel window does not fit the ROM image or RAM";
    return false;
  }
  if (options.shell_size && (uint64_t(options.shell_rom_off) + options.shell_size > rom.size() ||
                             uint64_t(options.shell_phys) + options.shell_size > 0x200000u)) {
    *error = "shell window does not fit the ROM image or RAM";
    return false;
  }
  if (options.entries.empty()) {
    *error = "no BIOS entry points given";
    return false;
  }
  g_layout = &lay;
  CodeSpace code;
  if (klen) code.windows.push_back({options.kernel_ram_lo, klen, rom.data() + options.kernel_rom_off});
  if (options.shell_size) code.windows.push_back({options.shell_phys, options.shell_size, rom.data() + options.shell_rom_off});
  code.windows.push_back({lay.rom_phys, lay.rom_size, rom.data()});
  Program prog;
  prog.code = &code;
  prog.discover(options.entries, true);
  // One function per dispatch key: entries reaching the same key (segment
  // aliases) keep the first.
  std::map<uint32_t, uint32_t> key_fn;  // key -> function entry
  for (const auto& [e, f] : prog.funcs) key_fn.emplace(lay.key(e), e);
  for (auto it = prog.funcs.begin(); it != prog.funcs.end();) {
    if (key_fn[lay.key(it->first)] != it->first) it = prog.funcs.erase(it);
    else ++it;
  }
  Emitter em{Flavour::Bios, prog, code, bios_fn_name, bios_token, bios_key};
  em.rom_phys_lo = lay.rom_phys;
  em.rom_size = lay.rom_size;
  em.out = options.module ? bios_module_prelude() : kLinkedPrelude;
  if (options.module) em.fast_enabled = false;  // fast bodies read the runtime's own state
  em.out += "\n";
  declare_functions(em.out, prog, em);
  // The prelude and the declarations open every part; the functions are
  // spread over the parts in order, each part about as large as the others,
  // so that the compiler can build them side by side.
  const std::string head = em.out;
  const uint32_t parts = options.parts < 1 ? 1 : options.parts;
  std::vector<std::string> functions;
  for (const auto& [e, f] : prog.funcs) {
    em.out.clear();
    em.emit_function(f);
    if (!f.secondary.empty()) em.emit_multi_entry(f);
    for (std::string& p : unit_pieces(em.out)) functions.push_back(std::move(p));
  }
  std::vector<std::string> part_text = spread_units(functions, parts, head);
  em.out.clear();
  // Rows: every function by its key, every resume label by a stub.
  struct Row {
    std::string fn;
    uint32_t owner;
  };
  std::map<uint32_t, Row> rows;
  for (const auto& [e, f] : prog.funcs) rows[lay.key(e)] = {em.fn_name(em, e), e};
  std::string stubs;
  for (const auto& [e, f] : prog.funcs) {
    for (uint32_t l : f.labels) {
      const uint32_t k = lay.key(l);
      if (l == e || rows.count(k)) continue;
      const std::string name = fmt("OpenBIOS_func_%08X_cont_%08X", lay.key(e), lay.rom_form(l));
      stubs += fmt("extern \"C\" void %s(CPUState* ctx) { ctx->pc = 0x%08Xu; %s(ctx); }\n", name.c_str(), lay.rom_form(l),
                   em.fn_name(em, e).c_str());
      rows[k] = {name, e};
    }
  }
  part_text[parts - 1] += "// Resume stubs: the dispatch table's rows for resume labels.\n" + stubs;
  if (parts == 1) {
    (*out)["bios_code.cpp"] = part_text[0];
  } else {
    for (uint32_t i = 0; i < parts; ++i) (*out)[fmt("bios_code_%u.cpp", i)] = part_text[i];
  }

  std::string t = "// Generated by tools/recompiler. Do not edit.\n#include \"core/psx_generated.h\"\n\n#define RC_EXPORT\n";
  declare_functions(t, prog, em);
  t += "extern \"C\" {\n";
  for (const auto& [k, r] : rows) {
    if (r.fn.find("_cont_") != std::string::npos) t += "void " + r.fn + "(CPUState* ctx);\n";
  }
  t += fmt("\nconst PsxBiosDispatchEntry OpenBIOS_dispatch_table[%zu] = {\n", rows.size());
  for (const auto& [k, r] : rows) t += fmt("    {0x%08Xu, 0, %s},\n", k, r.fn.c_str());
  t += "};\n";
  t += fmt("const uint32_t OpenBIOS_dispatch_table_count = %zu;\n", rows.size());
  t += fmt("const uint32_t OpenBIOS_shell_rom_phys = 0x%08Xu;\n", options.shell_size ? lay.shell_rom_phys() : 0);
  t += fmt("const uint32_t OpenBIOS_shell_size = 0x%Xu;\n", options.shell_size);
  // Kernel bodies: every kernel key with the RAM range of its function.
  std::string bodies;
  uint32_t nbodies = 0;
  for (const auto& [k, r] : rows) {
    if (!lay.in_kernel(k)) continue;
    const Function& f = prog.funcs.at(r.owner);
    bodies += fmt("    {0x%08Xu, 0x%08Xu, 0x%08Xu},\n", k, f.lo & 0x1FFFFFu, ((f.hi - 1) & 0x1FFFFFu) + 1);
    ++nbodies;
  }
  t += fmt("const PsxBiosKernelBody OpenBIOS_kernel_bodies[%u] = {\n%s};\n", std::max(nbodies, 1u),
           nbodies ? bodies.c_str() : "    {0, 0, 0},\n");
  t += fmt("const uint32_t OpenBIOS_kernel_body_count = %u;\n", nbodies);
  t += fmt("const PsxKernelPatchRange OpenBIOS_kernel_patch_ranges[%zu] = {\n", std::max<size_t>(options.patch_ranges.size(), 1));
  for (const auto& [lo, hi] : options.patch_ranges) t += fmt("    {0x%08Xu, 0x%08Xu},\n", lo, hi);
  if (options.patch_ranges.empty()) t += "    {0, 0},\n";
  t += "};\n";
  t += fmt("const uint32_t OpenBIOS_kernel_patch_range_count = %zu;\n", options.patch_ranges.size());
  uint32_t wordsum = 0;
  for (size_t i = 0; i + 4 <= rom.size(); i += 4) wordsum += rd32(&rom[i]);
  uint8_t digest[32];
  psx_sha256_compute(rom.data(), rom.size(), digest);
  std::string sha;
  for (uint8_t b : digest) sha += fmt("%02x", b);
  std::string id;
  for (char c : options.image_id) {
    if (c == '"' || c == '\\' || uint8_t(c) < 0x20 || uint8_t(c) >= 0x7F) {
      *error = "image id must be printable ASCII without quotes or backslashes";
      return false;
    }
    id += c;
  }
  t += "const PsxBiosImage OpenBIOS_bios_image = {\n";
  t += fmt("    0x%Xu, 0x%Xu, 0x%Xu, 0x%Xu, 0x%Xu,\n", options.kernel_ram_lo, options.kernel_ram_hi,
           options.kernel_rom_off, options.shell_size ? options.shell_phys : 0, options.deliver_event_ret);
  t += fmt("    0x%zXu, 0x%08Xu, 0x%08Xu,\n", rom.size(), crc32_compute(rom.data(), rom.size()), wordsum);
  t += fmt("    \"%s\", \"%s\", %d,\n};\n", sha.c_str(), id.c_str(), options.module ? 0 : 1);
  if (options.module) {
    t += bios_module_tail();
    (*out)["bios_tables.cpp"] = t;
    g_layout = nullptr;
    return true;
  }
  t += "const PsxBiosBackend OpenBIOS_psx_bios_backend = {\n"
       "    &OpenBIOS_bios_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call,\n"
       "    OpenBIOS_kernel_bodies, OpenBIOS_kernel_body_count, OpenBIOS_kernel_patch_ranges,\n"
       "    OpenBIOS_kernel_patch_range_count,\n};\n";
  t += "const PsxBiosBackend* const psx_bios_builtin_registry[1] = {&OpenBIOS_psx_bios_backend};\n";
  t += "const uint32_t psx_bios_builtin_registry_count = 1;\n";
  t += "\n// The BIOS dispatch unit runs in continuation-passing form.\n";
  t += "__attribute__((constructor)) void psx_cps_mark_bios_ctor(void) { g_psx_cps_mode = 1; }\n";
  if (options.standalone) {
    t += kEmptyGame;
    t += kEmptyOverlays;
  } else if (options.empty_overlays) {
    t += kEmptyOverlays;
  }
  t += "\n}  // extern \"C\"\n";
  (*out)["bios_tables.cpp"] = t;
  g_layout = nullptr;
  return true;
}

// ---------------------------------------------------------------------------
// Overlay flavour
// ---------------------------------------------------------------------------

bool generate_overlay(const std::vector<uint8_t>& bytes, const OverlayOptions& options, FileSet* out,
                      std::string* error) {
  const uint32_t base = options.load_address;
  const uint32_t size = uint32_t(bytes.size()) & ~3u;
  if ((base & 0xE0000000u) != 0x80000000u || (base & 3) || (base & 0x1FFFFFFFu) >= 0x800000u ||
      size > 0x800000u - (base & 0x1FFFFFFFu) || size == 0) {
    *error = fmt("captured range 0x%08X + 0x%X is not a KSEG0 range of main RAM", base, size);
    return false;
  }
  if (options.segment != 0 && options.segment != 0x80000000u && options.segment != 0xA0000000u) {
    *error = fmt("segment 0x%08X is not 0, 80000000 or A0000000", options.segment);
    return false;
  }
  if (options.entries.empty()) {
    *error = "no overlay entries given";
    return false;
  }
  CodeSpace code;
  code.windows.push_back({base & 0x1FFFFFFFu, size, bytes.data()});
  std::vector<uint32_t> roots;
  for (uint32_t e : options.entries) {
    if ((e & 0xE0000000u) != options.segment || !code.contains(e)) {
      *error = fmt("entry 0x%08X is not in segment 0x%08X of the captured range", e, options.segment);
      return false;
    }
    roots.push_back(e);
  }
  Program prog;
  prog.code = &code;
  prog.discover(roots, true);
  // Call targets outside the range have no code here: they leave through pc.
  for (auto it = prog.funcs.begin(); it != prog.funcs.end();) {
    if (it->second.stub) it = prog.funcs.erase(it);
    else ++it;
  }
  Emitter em{Flavour::Overlay, prog, code, game_fn_name, identity, identity};
  em.out = std::string(kOverlayPreludeHead) + kCallbackMemoryHelpers + kOverlayPreludeTail;
  if (options.has_pair_id) {
    em.out += fmt("extern \"C\" RC_EXPORT uint64_t overlay_pair_id(void) { return 0x%016llXull; }\n",
                  static_cast<unsigned long long>(options.pair_id));
  }
  em.out += "\n";
  declare_functions(em.out, prog, em);
  for (const auto& [e, f] : prog.funcs) {
    em.emit_function(f);
    if (!f.secondary.empty()) em.emit_multi_entry(f);
  }
  (*out)[options.stem + ".cpp"] = em.out;
  // The manifest: one F line per function with its range and CRC.
  std::string m;
  if (options.segment != 0x80000000u) m += fmt("S %X\n", options.segment);
  if (options.has_pair_id) m += fmt("P %llX\n", static_cast<unsigned long long>(options.pair_id));
  for (const auto& [e, f] : prog.funcs) {
    const uint32_t lo = 0x80000000u | (f.lo & 0x1FFFFFFFu);
    const uint32_t len = f.hi - f.lo;
    const uint32_t crc = crc32_compute(bytes.data() + ((f.lo & 0x1FFFFFFFu) - (base & 0x1FFFFFFFu)), len);
    m += fmt("F %08X %08X\nR %08X %X\n", e, crc, lo, len);
  }
  (*out)[options.stem + ".ranges"] = m;
  return true;
}

// ---------------------------------------------------------------------------
// Static overlay variants
// ---------------------------------------------------------------------------

namespace {
std::string g_ov_prefix;  // "ov_<load>_<id1>_<id2>_" of the variant being generated
std::string ov_fn_name(const Emitter&, uint32_t e) { return g_ov_prefix + fmt("func_%08X", e); }
}  // namespace

bool generate_static_overlays(const std::vector<StaticOverlayVersion>& versions, FileSet* out, std::string* error) {
  struct VariantRow {
    uint32_t lo, len, crc;
    std::string fn;
  };
  std::map<uint32_t, std::vector<VariantRow>> by_addr;
  std::string code = kLinkedPrelude;
  code += "\n";
  std::string decls = "extern \"C\" {\n";
  std::set<std::string> prefixes;
  for (const StaticOverlayVersion& v : versions) {
    const uint32_t base = v.load_address;
    if (!prefixes.insert(fmt("%08X_%08X_%08X", base, v.id1, v.id2)).second) {
      *error = fmt("overlay version 0x%08X %08X %08X given twice", base, v.id1, v.id2);
      return false;
    }
    const uint32_t size = uint32_t(v.bytes.size()) & ~3u;
    if ((base & 0xE0000000u) != 0x80000000u || (base & 3) || (base & 0x1FFFFFFFu) >= 0x800000u || size == 0 ||
        size > 0x800000u - (base & 0x1FFFFFFFu)) {
      *error = fmt("overlay 0x%08X + 0x%X is not a KSEG0 range of main RAM", base, size);
      return false;
    }
    CodeSpace cs;
    cs.windows.push_back({base & 0x1FFFFFFFu, size, v.bytes.data()});
    for (uint32_t e : v.entries) {
      if ((e & 0xE0000000u) != 0x80000000u || !cs.contains(e)) {
        *error = fmt("entry 0x%08X lies outside overlay 0x%08X", e, base);
        return false;
      }
    }
    Program prog;
    prog.code = &cs;
    prog.discover(v.entries, true);
    for (auto it = prog.funcs.begin(); it != prog.funcs.end();) {
      if (it->second.stub) it = prog.funcs.erase(it);
      else ++it;
    }
    g_ov_prefix = fmt("ov_%08X_%08X_%08X_", base & 0x1FFFFFFFu, v.id1, v.id2);
    Emitter em(Flavour::StaticOverlay, prog, cs, ov_fn_name, identity, identity);
    for (const auto& [e, f] : prog.funcs) {
      em.emit_function(f);
      const uint32_t crc = crc32_compute(v.bytes.data() + ((f.lo & 0x1FFFFFFFu) - (base & 0x1FFFFFFFu)), f.hi - f.lo);
      const std::string name = ov_fn_name(em, e);
      decls += "void " + name + "(CPUState* ctx);\n";
      by_addr[e].push_back({f.lo, f.hi - f.lo, crc, name});
      for (uint32_t l : f.labels) {
        if (l == e) continue;
        const std::string stub = ov_fn_name(em, l);
        em.out += fmt("extern \"C\" void %s(CPUState* ctx) { ctx->pc = 0x%08Xu; %s(ctx); }\n", stub.c_str(), l,
                      name.c_str());
        decls += "void " + stub + "(CPUState* ctx);\n";
        by_addr[l].push_back({f.lo, f.hi - f.lo, crc, stub});
      }
    }
    code += em.out;
  }
  decls += "}\n";
  (*out)["ov_code.cpp"] = code;
  // Tables: entries sorted by address, the variants of each consecutive,
  // every variant with its own range list; the address hash by linear
  // probing from the home slot.
  std::string t = "// Generated by tools/recompiler. Do not edit.\n#include \"core/psx_generated.h\"\n\n" + decls;
  std::string ranges, entries, variants;
  uint32_t nvar = 0, nent = 0;
  std::vector<uint32_t> addrs;
  for (const auto& [a, rows] : by_addr) {
    entries += fmt("    {0x%08Xu, %uu, %zuu},\n", a, nvar, rows.size());
    for (const VariantRow& r : rows) {
      ranges += fmt("static const PsxCodeRange k_ov_ranges_%u[1] = {{0x%08Xu, 0x%Xu}};\n", nvar, r.lo, r.len);
      variants += fmt("    {k_ov_ranges_%u, 1u, 0x%08Xu, %s},\n", nvar, r.crc, r.fn.c_str());
      ++nvar;
    }
    addrs.push_back(a);
    ++nent;
  }
  uint32_t slots = 1;
  while (slots < 2 * std::max<uint32_t>(nent, 1)) slots <<= 1;
  std::vector<uint32_t> hash_addr(slots, 0), hash_idx(slots, 0);
  for (uint32_t i = 0; i < nent; ++i) {
    const uint32_t h = (addrs[i] >> 2) * 0x9E3779B1u;
    uint32_t slot = (h ^ (h >> 15)) & (slots - 1);
    while (hash_addr[slot] != 0) slot = (slot + 1) & (slots - 1);
    hash_addr[slot] = addrs[i];
    hash_idx[slot] = i;
  }
  t += ranges;
  t += "\nextern \"C\" {\n";
  t += fmt("const PsxOverlayEntry psx_ov_entries[%u] = {\n%s};\n", std::max(nent, 1u), nent ? entries.c_str() : "    {0, 0, 0},\n");
  t += fmt("const uint32_t psx_ov_entry_count = %u;\n", nent);
  t += fmt("const PsxOverlayVariant psx_ov_variants[%u] = {\n%s};\n", std::max(nvar, 1u),
           nvar ? variants.c_str() : "    {nullptr, 0, 0, nullptr},\n");
  t += fmt("const uint32_t psx_ov_variant_count = %u;\n", nvar);
  t += fmt("const uint32_t psx_ov_hash_addr[%u] = {", slots);
  for (uint32_t i = 0; i < slots; ++i) t += fmt("%s0x%08Xu", i == 0 ? "\n    " : (i % 8) ? ", " : ",\n    ", hash_addr[i]);
  t += "\n};\n";
  t += fmt("const uint32_t psx_ov_hash_idx[%u] = {", slots);
  for (uint32_t i = 0; i < slots; ++i) t += fmt("%s%u", i == 0 ? "\n    " : (i % 16) ? ", " : ",\n    ", hash_idx[i]);
  t += "\n};\n";
  t += fmt("const uint32_t psx_ov_hash_slots = %u;\n", slots);
  t += "}  // extern \"C\"\n";
  (*out)["ov_tables.cpp"] = t;
  g_ov_prefix.clear();
  return true;
}

}  // namespace recomp
