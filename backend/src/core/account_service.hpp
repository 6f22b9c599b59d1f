// What the backend and its test double rely on from the maker's account
// service: route paths and header names. Every request carries
// "Authorization: Bearer <access token>"; any status of 400 or more is a
// failure whose status the backend passes on; 429 means rate-limited.
#pragma once

#include <string>
#include <string_view>

namespace zelko::account_service {

// Environment variables that switch the AI relay on and name the service.
inline constexpr const char* kUseProxyEnv = "USE_WORKER_PROXY";
inline constexpr const char* kBaseUrlEnv = "ZELKO_WORKER_URL";

// Headers.
inline constexpr const char* kAuthorization = "Authorization";
inline constexpr const char* kBearerPrefix = "Bearer ";
inline constexpr const char* kSessionIdHeader = "X-Session-Id";
inline constexpr const char* kFilenameHeader = "X-Filename";

// AI relay: upload streams the raw proxy bytes (Content-Type "video/mp4",
// Content-Length, X-Filename); files are addressed by their short name
// ("files/abc123" -> ".../files/abc123").
inline constexpr const char* kGeminiUpload = "/api/gemini/upload";
inline constexpr const char* kGeminiFilesPrefix = "/api/gemini/files/";
inline constexpr const char* kGeminiGenerate = "/api/gemini/generate";

// Music catalogue: library listing (scope "shared"), previews and tracks.
inline constexpr const char* kMusicLibrary = "/api/music/library";
inline constexpr const char* kMusicScopeShared = "shared";
inline constexpr const char* kMusicPreviewPrefix = "/api/music/preview/";
inline constexpr const char* kMusicTrackPrefix = "/api/music/track/";

// Failure log: JSON body with session_id, error_category, error_message.
inline constexpr const char* kFailuresLog = "/api/failures/log";

// Updater manifest: query `current` (running version) and `target` (platform).
inline constexpr const char* kUpdatesLatest = "/api/updates/latest";

// Source archive of the shipped FFmpeg, opened in the browser.
inline constexpr const char* kFfmpegSourcePrefix = "/legal/ffmpeg-source/";

inline std::string gemini_file_path(std::string_view short_name) {
  return std::string(kGeminiFilesPrefix) + std::string(short_name);
}
inline std::string music_track_path(std::string_view track_id) {
  return std::string(kMusicTrackPrefix) + std::string(track_id);
}
inline std::string music_preview_path(std::string_view track_id) {
  return std::string(kMusicPreviewPrefix) + std::string(track_id);
}
inline std::string music_library_path(std::string_view scope = kMusicScopeShared) {
  return std::string(kMusicLibrary) + "?scope=" + std::string(scope);
}
inline std::string bearer(std::string_view token) {
  return std::string(kBearerPrefix) + std::string(token);
}

}  // namespace zelko::account_service
