// Start-up's side of the netplay mod plans: which netplay commit runs in
// place of the offline mod commit when netplay is requested (the title
// profile's with its aspect, the negotiated or the direct one, or this
// player's own view), what follows the plug-ins' activation (local-view-only
// widescreen, the profile's display aspect) and what the netplay settings
// carry of the mods (the profile's session id and version, the session plan
// fingerprint, the guest cycle scale). Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct PsxNetplayConfig;

// Commits the netplay mod plan for the disc. On refusal *error holds the
// reason and *negotiated says whether content negotiation was on (the two
// refusals print different lines).
bool startup_commit_netplay_mods(const std::string& disc, std::string* error, bool* negotiated);
// The refusal line on standard error for a failed netplay commit.
void startup_netplay_mods_refused(const std::string& error, bool negotiated);
// After the plug-ins are activated: widescreen stays local-view-only while
// an own-view plan is active, and a title profile with allowed aspects
// turns its selected aspect into the display aspect.
void startup_netplay_mods_activated(void);
// The session id handed to the netplay start: the profile's id and version
// over the base, then the session plan fingerprint and a guest cycle scale
// other than 1 folded in, so peers that differ in either never share a
// session.
uint32_t startup_netplay_session_id(uint32_t base, const std::string& plan_fp, uint32_t cycle_scale);
