// The options screen: one page of the options catalogue, a page selector,
// one line per setting with its value, and the HD pack row that starts and
// stops the pack download.
#include <algorithm>
#include <climits>
#include <system_error>

#include "launcher/kr_hd.h"
#include "launcher/kr_screens.h"

namespace kr {

OptionsScreen g_options;

namespace {

// A page out of range counts as having no rows, which keeps the n + 1 divisor in key() at 1 or
// more.
int row_count(const std::vector<Page>& all, int page) {
  if (page < 0 || size_t(page) >= all.size()) return 0;
  return int(all[size_t(page)].second.size());
}

int percent(double fraction) {
  const double v = fraction * 100.0;
  // Only a NaN differs from itself. This test and the two limits come before the cast because
  // converting a double that does not fit an int is undefined. The cast cuts off, so 0.999 shows
  // as 99 and not 100.
  if (!(v == v)) return 0;
  if (v >= double(INT_MAX)) return INT_MAX;
  if (v <= double(INT_MIN)) return INT_MIN;
  return int(v);
}

}  // namespace

std::string OptionsScreen::value_text(App& app, const Row& row) const {
  auto T = [&app](const std::string& k) { return app.T(k); };
  if (row.key != "hd_build") {
    if (row.choices.empty()) return "";
    const size_t i = choice_index(current(app, row.key), row.choices);
    return label_text(row.choices[i].second, T);
  }
  const std::string p = std::to_string(percent(app.hd.fraction));
  // The order decides the text: a running process shows its percentage even when the pack is
  // already complete, and a complete pack reads as ready even if hd_auto.py is absent.
  if (app.hd_proc == nullptr && pack_complete(pack_base(app))) return app.T("val.hd_ready");
  if (app.hd_proc != nullptr) return p + " %";
  std::error_code ec;
  if (!fs::exists(app.home / "hd" / "hd_auto.py", ec)) return app.T("val.hd_unavailable");
  if (!app.hd.state.empty()) return app.T("val.hd_paused", {{"p", p}});
  return app.T("val.hd_make");
}

void OptionsScreen::render(App& app) {
  const std::vector<Page> all = pages();
  if (all.empty()) return;
  if (page < 0 || size_t(page) >= all.size()) page = 0;
  const Page& pg = all[size_t(page)];
  const int n = int(pg.second.size());
  // sel 0 is the page selector and 1 to n are the rows, so n itself is a valid selection.
  if (sel < 0 || sel > n) sel = 0;

  if (auto it = app.art.images.find("plaster"); it != app.art.images.end()) app.backdrop(it->second);
  app.text(app.T("options"), 160, 4, "yellow", "center", 1);
  app.text("< " + app.T("pages." + pg.first) + " >", 160, 28, sel == 0 ? "blue" : "orange", "center", 1);
  app.hit(60, 30, 200, 18, [this](App&) { sel = 0; }, [this](App& a) { step(a, +1); });

  bool note = false;
  for (int j = 0; j < n; ++j) {
    const Row& row = pg.second[size_t(j)];
    const float y = float(54 + 20 * j);
    const bool on = sel == j + 1;
    app.text(app.T("opt." + row.key), 20, y, on ? "blue" : "yellow", "left", 1);
    app.text(value_text(app, row), 300, y, on ? "blue" : "orange", "right", 1);
    // The callbacks take j by value and no reference to row, since the page list ends with this
    // call; step() builds its own.
    app.hit(14, y + 4, 292, 18, [this, j](App&) { sel = j + 1; },
            [this, j](App& a) {
              sel = j + 1;
              step(a, +1);
            });
    if (row.key == "share_events") note = true;
  }
  if (note) app.text_block(app.T("opt.share_note"), float(62 + 20 * n), "orange", 290, 0.6f);
  app.caption("back_help", "help_back", 234);
}

void OptionsScreen::key(App& app, Key k) {
  const int n = row_count(pages(), page);
  switch (k) {
    // There are n + 1 positions. Adding n is one step back without going negative: with five rows,
    // 0 becomes 5 and 5 becomes 4.
    case Key::Up: sel = (sel + n) % (n + 1); break;
    case Key::Down: sel = (sel + 1) % (n + 1); break;
    case Key::Left: step(app, -1); break;
    case Key::Right:
    case Key::Ok: step(app, +1); break;
    case Key::Back: app.back(); break;
    default: break;
  }
}

void OptionsScreen::swipe(App& app, int direction) {
  const int was = sel;
  // step() turns the page only while sel is 0. The old selection is then put back, limited to the
  // new page: row 6 of "filter" becomes row 4 of "sound".
  sel = 0;
  step(app, direction);
  sel = std::min(was, row_count(pages(), page));
}

void OptionsScreen::step(App& app, int direction) {
  const std::vector<Page> all = pages();
  const int count = int(all.size());
  if (count == 0) return;
  if (page < 0 || page >= count) page = 0;
  if (sel == 0) {
    // The remainder of a negative number is negative in C++, hence the added count: from page 0 of
    // six, -1 gives -1, then 5.
    page = ((page + direction) % count + count) % count;
    return;
  }
  const std::vector<Row>& rows = all[size_t(page)].second;
  if (sel < 1 || size_t(sel) > rows.size()) return;
  const Row& r = rows[size_t(sel - 1)];
  if (r.key == "hd_build") {
    // Either direction acts as the same button: it stops a running download, starts one for an
    // incomplete pack and does nothing for a complete one. Stopping also stores "false" in
    // hd_auto, which makes App::hd_wanted() false.
    if (app.hd_proc != nullptr) {
      app.hd_stop();
      app.set("hd_auto", "false");
    } else if (!pack_complete(pack_base(app))) {
      app.set("hd_auto", "true");
      app.set("hd_started", "true");
      // The player asked again: a failure of this attempt is told again.
      app.set("hd_told", "");
      app.hd_failed = false;
      app.hd_start();
    }
    return;
  }
  if (r.choices.empty()) return;
  const int m = int(r.choices.size());
  const int i = int(choice_index(current(app, r.key), r.choices));
  const std::string& v = r.choices[size_t(((i + direction) % m + m) % m)].first;
  // Other rows store their value under their own key. "preset" has none written: its values go
  // straight into the Store, followed by one save for the whole set.
  if (r.key != "preset") {
    app.set(r.key, v);
    return;
  }
  if (v != "custom") {
    auto preset = kPresets.find(v);
    if (preset != kPresets.end())
      for (const auto& [key, value] : preset->second) app.store.values[key] = value;
  }
  app.store.save();
}

}  // namespace kr
