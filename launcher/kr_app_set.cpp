// Setting changes: every change the launcher makes to one setting is stored
// and written at once; a new UI language switches the release with its disc,
// save states and art, and agreeing to share gameplay events starts the
// upload.
#include "launcher/kr_launcher.h"
#include "launcher/kr_settings.h"

namespace kr {

namespace {

constexpr const char* kEnglish = "SCES-04471";

}  // namespace

void App::set(const std::string& key, const std::string& value) {
  store.values[key] = value;
  store.held.insert(key);
  store.save();

  if (key == "language") {
    const std::string rel = release_for_ui();
    if (rel != release) {
      hd_stop();
      use_release(*this, rel);
      import_settings(store, dir / "settings.toml");
      hd = hd_read(*this);
      hd_failed = false;
      refresh_states();
      load_disc_art();
    }
    // The English release without a game executable of its own runs this
    // program, as at start-up; switching away and back again must not lose
    // that.
    if (exe.empty() && release == kEnglish) exe = self_exe;
    if (exe.empty())
      msg = T("disc.no_build", {{"lang", lang_name()}});
    else if (disc.empty())
      msg = T("disc.lang_switch", {{"lang", lang_name()}, {"id", release}});
  }

  if (key == "share_events" && value == "yes") events_start();
}

}  // namespace kr
