// Netplay mod plans: which plan a netplay session runs in place of the
// player's offline plan (the title profile's, the lobby host's, this
// machine's own with a portable fingerprint, or only the features that act
// on the player's own view), and giving the offline selections back when
// the session ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_resolution.h"

// The lobby record is the netplay interface's PsxLobbyMatchCaps.
#include "state/netplay.h"

namespace VelkarionV4 {

// Where the netplay commits read the lobby record; null restores the lobby.
void mod_runtime_set_lobby_offer_reader(const PsxLobbyMatchCaps* (*reader)(void));

bool mod_runtime_netplay_content_negotiation(void);
void mod_runtime_set_session_plan_fp(const std::string& fp);
const std::string& mod_runtime_session_plan_fp(void);

bool mod_runtime_clear_for_netplay(std::string* error);
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps& caps, std::string& out, std::string* error);
bool mod_runtime_commit_netplay(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_commit_for_netplay(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_commit_netplay_view(const std::filesystem::path& disc, std::string* error);
void mod_runtime_end_netplay(void);

std::string mod_runtime_plan_fingerprint_portable(void);
bool mod_runtime_verify_session_plan_fp(std::string* error);
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan);
bool mod_runtime_netplay_view_active(void);
bool mod_runtime_netplay_input_active(void);

// Runtime start-up: no saved offline selections, no session fingerprint, no
// active title profile.
void mod_runtime_reset_netplay(void);

// The feature-list helpers (exposed for tests).
void feat_token_split(const std::string& token, std::string& name, std::string& rest);
bool feat_csv_wants(const char* list, const std::string& feature);

}  // namespace VelkarionV4
