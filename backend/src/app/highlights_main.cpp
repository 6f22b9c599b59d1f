// zelko-highlights: highlights of a clip or a folder of clips from a
// terminal, without the application: analysed by the AI service directly
// (GEMINI_API_KEY) or, with --local, on this computer; printed, kept beside
// the footage for re-filtering, and optionally written as an FCPXML
// timeline.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "ai/gemini_calls.hpp"
#include "ai/gemini_direct.hpp"
#include "ai/usage.hpp"
#include "analysis/clip_analysis.hpp"
#include "analysis/postprocess.hpp"
#include "analysis/prompts.hpp"
#include "app/batch_media.hpp"
#include "app/cli_progress.hpp"
#include "core/atomic_file.hpp"
#include "core/folders.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/sizes.hpp"
#include "core/task_group.hpp"
#include "core/text.hpp"
#include "core/timecode.hpp"
#include "local_analysis/local_analyzer.hpp"
#include "media/ffmpeg_tools.hpp"
#include "media/probe.hpp"
#include "media/proxy.hpp"
#include "timeline/fcpxml.hpp"

namespace zelko {
namespace {

// The command line's settings with their defaults. The optional ones tell "not given" apart from a
// number; main folds no_downrez into hd before anything else reads them.
struct Options {
  std::string video;
  std::string sport = "action sports";
  std::optional<int> top;
  std::optional<int> min_excitement;
  bool raw = false;
  bool fcpxml = false;
  bool cut = false;
  // Seconds added on both sides of a highlight in a cut, while pre_roll is added in front only.
  int padding = 2;
  int pre_roll = 0;
  std::string output;
  bool hd = false;
  int proxy_height = kProxyHeight;
  bool no_downrez = false;
  // Minutes, unlike the clip durations, which are in seconds.
  std::optional<double> target;
  double delay = 3.0;
  bool refilter = false;
  bool local = false;
};

// One clip as it is saved and exported. During analysis a clip gets one only when its video
// information could be read and it has highlights left after filtering.
struct ClipResult {
  std::string path;
  Json info;
  Json highlights;
};

const std::string kBanner(70, '=');

// Anything but a number, a missing key included, reads as 0, so a clip with no known duration adds
// nothing to the total.
double num_or(const Json& obj, const char* key) {
  return obj.is_object() && obj.contains(key) && obj[key].is_number() ? obj[key].get<double>() : 0.0;
}

// A folder keeps its results inside itself, a clip beside itself: "ride/clip.mp4" gives
// "ride/clip_results.json". Analysis and --refilter both derive the name from the video argument,
// so --refilter must be given the same path the analysis had.
std::filesystem::path get_results_path(const std::string& video) {
  const std::filesystem::path p = video;
  if (std::filesystem::is_directory(p)) return p / "highlight_results.json";
  std::filesystem::path r = p;
  r.replace_extension();
  return r.string() + "_results.json";
}

void save_results(const std::filesystem::path& file, const std::vector<ClipResult>& results) {
  Json list = Json::array();
  for (const auto& r : results) {
    Json highlights = Json::array();
    // A copy, because the keys are stripped for the file only; the caller's results still go on to
    // the timeline export with theirs in place.
    for (auto h : r.highlights) {
      strip_internal_keys(h);
      highlights.push_back(h);
    }
    list.push_back(Json{{"video_path", r.path}, {"video_info", r.info}, {"highlights", highlights}});
  }
  write_file_atomically(file, write_json(list, JsonStyle::kIndentedAscii));
  std::printf("Results saved to: %s\n", file.c_str());
}

std::vector<ClipResult> load_results(const std::filesystem::path& file) {
  std::vector<ClipResult> out;
  const Json list = parse_json(read_file(file));
  for (const auto& r : list) {
    ClipResult c{text_member(r, "video_path"), r.value("video_info", Json::object()), Json::array()};
    if (r.contains("highlights") && r["highlights"].is_array()) {
      for (auto h : r["highlights"]) {
        // Set from the clip's saved path, so that reloaded highlights name their source as freshly
        // analysed ones do.
        h["_source"] = c.path;
        c.highlights.push_back(h);
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

Json sorted_by_start(Json highlights) {
  std::vector<Json> v(highlights.begin(), highlights.end());
  std::stable_sort(v.begin(), v.end(), [](const Json& a, const Json& b) { return moment_start(a) < moment_start(b); });
  return Json(v);
}

// The highlights whose excitement is at least `level`.
Json at_least(const Json& highlights, int level) {
  Json kept = Json::array();
  for (const auto& h : highlights) {
    // A highlight without a score counts as 0 and fails a threshold above that.
    if (moment_level(h) >= level) kept.push_back(h);
  }
  return kept;
}

// Scenes are merged first, so the limits apply to scenes rather than single highlights: two
// highlights 30 seconds apart take one place in --top, not two. The threshold follows, then the N
// strongest, and the survivors go back into time order. A limit of 0 means no limit.
Json apply_filters(const Json& highlights, const Options& o) {
  Json kept = merge_scenes(highlights, 60);
  if (o.min_excitement && *o.min_excitement != 0) kept = at_least(kept, *o.min_excitement);
  if (o.top && *o.top != 0) {
    std::vector<Json> v(kept.begin(), kept.end());
    // Stable over a list in time order, so of two equally strong scenes the earlier one is kept.
    std::stable_sort(v.begin(), v.end(), [](const Json& a, const Json& b) {
      return moment_level(a) > moment_level(b);
    });
    if (v.size() > static_cast<size_t>(std::max(0, *o.top))) v.resize(static_cast<size_t>(*o.top));
    kept = Json(v);
  }
  return sorted_by_start(kept);
}

void print_highlights(const Json& highlights, const std::string& clip) {
  if (highlights.empty()) {
    std::printf("No highlights found. Either the video is uneventful or the model missed them.\n");
    return;
  }
  // The strings built inside the call live until it returns, so their c_str() pointers stay valid
  // while it prints. The same holds for the calls below.
  std::printf("\n%s\n HIGHLIGHTS FOUND: %zu%s\n%s\n\n", kBanner.c_str(), highlights.size(),
              clip.empty() ? "" : (" (" + base_name(clip) + ")").c_str(), kBanner.c_str());
  for (const auto& h : highlights) {
    const std::string end = text_member(h, "end_timecode");
    const std::string category = to_upper_ascii(text_member(h, "category"));
    std::printf("%s%s  %s%s\n", text_member(h, "timecode").c_str(), end.empty() ? "" : (" -> " + end).c_str(), category.c_str(),
                h.value("audio_cue", false) ? " [AUDIO]" : "");
    const long long level = moment_level(h);
    // Level 0 stands for no score and prints as "?" with no stars.
    const bool known = level != 0;
    // The lower bound keeps a negative level from turning into a huge number of stars.
    std::printf("  Excitement: %s %s/10\n", std::string(static_cast<size_t>(std::max(0LL, level)), '*').c_str(),
                known ? std::to_string(level).c_str() : "?");
    std::printf("  %s\n\n", text_member(h, "description").c_str());
  }
}

void print_batch_summary(const std::vector<Json>& usage) {
  // Sums the usage of the clips that reported it, so the video count below is the number of those
  // clips and not of the whole batch.
  const auto [prompt, output, thinking, total, cost] = sum_usage(usage);
  std::printf("\n%s\n BATCH TOTAL: %zu videos, %s tokens, est. $%.4f\n   in %s / out %s%s\n%s\n", kBanner.c_str(), usage.size(),
              with_thousands(total).c_str(), cost, with_thousands(prompt).c_str(), with_thousands(output).c_str(),
              thinking ? (" / thinking " + with_thousands(thinking)).c_str() : "", kBanner.c_str());
  log::info("BATCH TOTAL: {} clips, {} tokens, cost=${:.4f} (in {} / out {} / thinking {})", usage.size(), total, cost, prompt,
            output, thinking);
}

// Uploads one file and waits until the service has processed it.
AiFileRef upload_video(AiClient& client, const std::string& path) {
  std::printf("  Uploading %s (%.1f MB)...\n", base_name(path).c_str(), file_megabytes(path));
  // Both times below run from this point, so "Ready after" includes the upload.
  const auto t0 = std::chrono::steady_clock::now();
  AiFileRef file = client.files_upload(path);
  std::printf("  Uploaded in %.1fs as %s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
              file.name.c_str());
  try {
    file = wait_for_active(client, file, [](int seconds) { std::printf("  Processing... %ds\n", seconds); });
  } catch (const std::exception&) {
    std::printf("  ERROR: Video processing failed.\n");
    // Ends the program with status 1 instead of returning to the batch loop, so no later clip is
    // analysed.
    std::exit(1);
  }
  std::printf("  Ready after %.1fs\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return file;
}

// Picks the path in order of preference: --output as given, one batch file in the folder when
// several clips have results, or a file beside the only clip, such as
// "ride/clip_highlights_cut.fcpxml". Without --output it needs at least one result, which both
// callers of generate_fcpxml check.
std::filesystem::path fcpxml_path(const Options& o, const std::vector<ClipResult>& results) {
  if (!o.output.empty()) return o.output;
  const std::filesystem::path arg = o.video;
  if (results.size() > 1) {
    const auto folder = std::filesystem::is_directory(arg) ? arg : arg.parent_path();
    return folder / (o.cut ? "batch_highlights_cut.fcpxml" : "batch_highlights.fcpxml");
  }
  std::filesystem::path p = results.front().path;
  p.replace_extension();
  return p.string() + (o.cut ? "_highlights_cut.fcpxml" : "_highlights.fcpxml");
}

void generate_fcpxml(const FfmpegTools& tools, const Options& o, const std::vector<ClipResult>& results) {
  std::vector<FcpxmlEntry> entries;
  for (const auto& r : results) entries.push_back({r.path, r.info, r.highlights, Json::array()});
  use_probed_video_info(tools, entries);
  FcpxmlOptions options;
  // The same cut, padding and pre-roll settings feed the length estimate in analyse(), so the two
  // need to agree on how they are applied.
  options.cut = o.cut;
  options.padding = o.padding;
  options.pre_roll = o.pre_roll;
  // A folder's timeline is named for the folder (a single clip's for the clip).
  if (std::error_code ec; std::filesystem::is_directory(o.video, ec)) options.title = folder_name(o.video);
  const auto path = fcpxml_path(o, results);
  write_file_atomically(path, write_fcpxml(entries, options));
  std::printf("FCPXML written to: %s\n", path.c_str());
}

// Works from the saved file alone, with no request to the AI service and no key. The filtered
// lists are printed and exported but not written back, so the next run can filter the same saved
// results with other limits. Highlights that --min-excitement dropped during the analysis were
// never saved and cannot return here.
int refilter(const Options& o) {
  const auto file = get_results_path(o.video);
  if (!std::filesystem::exists(file)) {
    std::printf("ERROR: No saved results found at %s\nRun analysis first (without --refilter) to generate results.\n", file.c_str());
    return 1;
  }
  auto results = load_results(file);
  size_t before = 0, after = 0;
  double source = 0;
  for (auto& r : results) {
    before += r.highlights.size();
    // Filters each clip by itself, so --top 3 over four clips can leave up to twelve scenes.
    r.highlights = apply_filters(r.highlights, o);
    after += r.highlights.size();
    source += num_or(r.info, "duration");
  }
  std::string filters;
  // Tests for 0 just as apply_filters does, so the text names only limits that were applied.
  if (o.top && *o.top) filters += fmt::format("top {} per clip", *o.top);
  if (o.min_excitement && *o.min_excitement) filters += (filters.empty() ? "" : ", ") + fmt::format("excitement >= {}", *o.min_excitement);
  std::printf("Highlights: %zu before, %zu after filtering (%s)\n", before, after, filters.empty() ? "none" : filters.c_str());
  std::printf("\n%s\n REFILTER MODE \u2014 source %s (%.1f min)\n%s\n", kBanner.c_str(), format_duration(source).c_str(), source / 60,
              kBanner.c_str());
  for (const auto& r : results) {
    // Clips left empty by the filters are passed over, which avoids a "No highlights found"
    // message for each.
    if (!r.highlights.empty()) print_highlights(r.highlights, r.path);
  }
  // The tools are looked up only when a timeline is wanted; filtering and printing do without
  // them.
  if ((o.fcpxml || o.cut) && !results.empty()) generate_fcpxml(resolve_service_tools(executable_dir()), o, results);
  return 0;
}

// The service's proxy cache: proxies made here stay in this user's own
// folders (never the shared temporary folder) and serve the next run too.
std::filesystem::path proxy_folder() { return Folders::from_environment().proxy_dir; }

HighlightAnalysis analyse_with_ai(AiClient& client, const FfmpegTools& tools, const Options& o, const std::string& video,
                                  std::string upload, double duration, double source, size_t clip_count) {
  // An empty upload path means no proxy was prepared, as for a single clip. With --hd the source
  // itself goes up; otherwise the proxy is made now.
  if (upload.empty()) upload = o.hd ? video : downrez_video(tools, proxy_folder(), video, o.proxy_height);
  const AiFileRef file = upload_video(client, upload);
  HighlightAnalysis analysis;
  // The uploaded file is handed to cleanup whether the analysis returns or throws, and the
  // exception then carries on to main. Work added between the upload and the return belongs inside
  // this try.
  try {
    const std::string guidance =
        build_selectivity_guidance(duration, o.target, source / 60, static_cast<int>(clip_count));
    analysis = analyze_video(client, file, o.sport, o.top, !o.hd, guidance);
  } catch (...) {
    cleanup(client, file);
    throw;
  }
  cleanup(client, file);
  return analysis;
}

// The local analyzer's highlights of one clip (its telemetry included).
HighlightAnalysis analyse_locally(const FfmpegTools& tools, const std::string& video, double duration) {
  const auto t0 = std::chrono::steady_clock::now();
  LocalClip clip;
  clip.media = video;
  clip.duration = duration;
  const auto info = get_video_info(tools, video);
  // If the clip's information cannot be read, it is analysed as one without sound.
  clip.has_audio = info && is_truthy(member_or_null(*info, "has_audio"));
  try {
    // Telemetry is optional: when it cannot be read, a warning is printed and the analysis goes on
    // with the sound and picture.
    clip.telemetry = extract_full_telemetry(video);
  } catch (const std::exception& e) {
    std::printf("  WARNING: telemetry unreadable (%s)\n", e.what());
  }
  HighlightAnalysis analysis;
  const CombinedAnalysis found = analyze_clip_locally(tools, clip);
  for (const auto& w : found.warnings) std::printf("  WARNING: %s\n", w.c_str());
  // Only the highlights are carried over; whatever speech and dead zones the analyzer found are
  // not used by this program.
  analysis.highlights = found.highlights;
  std::printf("  Analysed on this computer in %.1fs\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return analysis;
}

// Runs the whole job: measure the clips, prepare proxies for a batch, analyse one clip after
// another, then save and export what was found. Proxies are made in parallel, but the requests
// themselves go out one at a time. A missing key returns 1; a run that finds no highlights still
// returns 0.
int analyse(const Options& o) {
  const FfmpegTools tools = resolve_service_tools(executable_dir());
  const auto videos = find_videos(o.video);
  const bool batch = videos.size() > 1;
  std::vector<double> durations;
  double source = 0;
  for (const auto& v : videos) {
    // The durations serve three purposes: the total that percentages refer to, the length given to
    // the selectivity guidance, and the weight of each clip in the progress estimate.
    durations.push_back(get_quick_duration(tools, v));
    source += durations.back();
  }
  std::printf("Source footage: %s (%.1f min) in %zu clip%s\n", format_duration(source).c_str(), source / 60, videos.size(),
              batch ? "s" : "");
  if (o.target) {
    // A target of 5 minutes from 3000 seconds of footage prints 10%. If no duration is known, the
    // guard prints 0 instead of dividing by zero.
    std::printf("Target reel: %.1f min (%.0f%% of the source)\n", *o.target, source > 0 ? *o.target * 60 / source * 100 : 0.0);
  } else {
    std::printf("Target reel: not set (use --target N to set minutes)\n");
  }
  // Stays empty with --local, which therefore needs no key; it may be dereferenced only on the
  // branch that asks the AI service.
  std::optional<GeminiDirectClient> client;
  if (!o.local) {
    const std::string key = gemini_api_key();
    if (key.empty()) {
      std::printf("ERROR: GEMINI_API_KEY is not set. (--local analyses on this computer without it.)\n");
      return 1;
    }
    client.emplace(key);
  }

  // One slot per clip, in the order of videos. A slot left empty tells analyse_with_ai to choose
  // the upload itself.
  std::vector<std::string> uploads(videos.size());
  // The local analyzer reads the source once; a proxy would cost more than it saves.
  if (batch && !o.hd && !o.local) {
    // At least one worker, however few processors there are.
    const unsigned cpus = std::max(1U, std::thread::hardware_concurrency());
    // Half the processors, but at most four workers and no more than there are clips: six
    // processors and ten clips give three. The outer bound matters on a single processor, where
    // half rounds down to 0.
    const size_t workers = std::max<size_t>(1, std::min<size_t>({4, cpus / 2, videos.size()}));
    std::printf("Making %zu proxies with %zu worker%s...\n", videos.size(), workers, workers == 1 ? "" : "s");
    for_each_index("proxies", videos.size(), workers, [&](size_t i) {
      try {
        // Each call writes only the slot of its own index, and the vector is not resized
        // meanwhile, so no lock is needed.
        uploads[i] = downrez_video(tools, proxy_folder(), videos[i], o.proxy_height);
      } catch (const std::exception& e) {
        // Caught inside the task, so one clip whose proxy fails costs a larger upload and not the
        // whole batch.
        std::printf("  WARNING: proxy of %s failed (%s); uploading the source\n", base_name(videos[i]).c_str(), e.what());
        uploads[i] = videos[i];
      }
    });
  }

  std::vector<ClipResult> results;
  std::vector<Json> usage;
  const auto analysis_start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < videos.size(); ++i) {
    // Spaces out requests to the service: no wait before the first clip, and none at all for local
    // analysis.
    if (i > 0 && o.delay > 0 && !o.local) std::this_thread::sleep_for(std::chrono::duration<double>(o.delay));
    const std::string& video = videos[i];
    // How far the batch is, by footage analysed so far.
    double done = 0;
    for (size_t k = 0; k < i; ++k) done += durations[k];
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - analysis_start).count();
    // With 200 of 400 seconds analysed after 50 seconds, this says about 50 seconds are left. For
    // the first clip nothing is done yet, so the text is empty and the heading shows no times.
    const std::string left = source > 0 ? time_left_text(done / source, elapsed) : "";
    std::printf("\n[%zu/%zu] %s%s\n", i + 1, videos.size(), base_name(video).c_str(),
                left.empty() ? "" : fmt::format("  ({} elapsed, {})", format_duration(elapsed), left).c_str());
    const HighlightAnalysis analysis = o.local ? analyse_locally(tools, video, durations[i])
                                               : analyse_with_ai(*client, tools, o, video, uploads[i], durations[i],
                                                                 source, videos.size());
    if (analysis.usage) {
      std::printf("%s", token_usage_lines(*analysis.usage, "Clip").c_str());
      usage.push_back(*analysis.usage);
    }
    Json highlights = analysis.highlights;
    // Printed before the boost and the filter, so it shows the scores as the analysis gave them.
    if (o.raw) std::printf("%s\n", write_json(highlights, JsonStyle::kIndentedUtf8).c_str());
    // The boost has to come before the threshold. A 7 followed closely by three 8s rises to 9 and
    // passes --min-excitement 9; filtered first, it would be gone, and so would the followers that
    // raise it.
    highlights = boost_cascade_triggers(highlights);
    if (o.min_excitement) {
      const Json kept = at_least(highlights, *o.min_excitement);
      if (kept.size() < highlights.size()) {
        std::printf("Excitement filter (>= %d): %zu -> %zu highlights\n", *o.min_excitement, highlights.size(), kept.size());
      }
      highlights = kept;
    }
    // boost_cascade_triggers returns lists of one or two in the order they came, so time order is
    // established here for lists of any length.
    highlights = sorted_by_start(highlights);
    print_highlights(highlights, video);
    for (auto& h : highlights) h["_source"] = video;
    const auto info = get_video_info(tools, video);
    // A clip whose information cannot be read has its highlights printed but is neither saved nor
    // exported.
    if (info && !highlights.empty()) results.push_back({video, *info, highlights});
  }
  // When nothing was found, a results file from an earlier run is left as it is.
  if (!results.empty()) save_results(get_results_path(o.video), results);
  // --cut asks for a timeline by itself, without --fcpxml.
  if ((o.fcpxml || o.cut) && !results.empty()) {
    generate_fcpxml(tools, o, results);
    if (o.cut) {
      double seconds = 0;
      for (const auto& r : results) {
        for (const auto& h : r.highlights) {
          const double s = moment_start(h);
          const double e = moment_end(h);
          // A highlight at 10-15 with a padding of 2 and no pre-roll counts 5 + 4 = 9 seconds; one
          // without a later end counts as 1 second plus the same padding. Each is counted in full,
          // with no allowance for overlaps.
          seconds += (e > s ? e - s : 1.0) + 2.0 * o.padding + o.pre_roll;
        }
      }
      std::string verdict;
      if (o.target) {
        const double minutes = seconds / 60;
        // Within half a minute either way is on target: against 5 minutes, 5.4 is right on target
        // while 6 reads as 1.0 min over.
        if (std::abs(minutes - *o.target) <= 0.5) {
          verdict = " \u2014 right on target";
        } else if (minutes > *o.target) {
          verdict = fmt::format(" \u2014 {:.1f} min over (try higher --top or lower excitement threshold)", minutes - *o.target);
        } else {
          verdict = fmt::format(" \u2014 {:.1f} min under", *o.target - minutes);
        }
      }
      std::printf("Cut length: %s (%.1f min, %.0f%% of the source)%s\n", format_duration(seconds).c_str(), seconds / 60,
                  source > 0 ? seconds / source * 100 : 0.0, verdict.c_str());
    }
  }
  if (!usage.empty()) print_batch_summary(usage);
  return 0;
}

}  // namespace
}  // namespace zelko

// Reads the options and hands over to refilter or analyse, whose result becomes the exit status.
int main(int argc, char** argv) {
  using namespace zelko;
  // Each line reaches a pipe as it is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  Options o;
  CLI::App app{"Detect highlights in action sports footage"};
  app.add_option("video", o.video, "Path to video file or directory of video files")->required();
  app.add_option("--sport", o.sport, "Sport for the prompt");
  app.add_option("--top", o.top, "Keep only the N most exciting highlights per clip");
  app.add_option("--min-excitement", o.min_excitement, "Keep only highlights with at least this excitement");
  app.add_flag("--raw", o.raw, "Also print the reply's highlights as JSON");
  app.add_flag("--fcpxml", o.fcpxml, "Write an FCPXML file with markers");
  app.add_flag("--cut", o.cut, "Write an FCPXML file with only the highlight segments");
  app.add_option("--padding", o.padding, "Seconds before and after each highlight in cut mode");
  app.add_option("--pre-roll", o.pre_roll, "Extra seconds before each highlight in cut mode");
  app.add_option("--output", o.output, "FCPXML output path");
  app.add_flag("--hd", o.hd, "Upload the source file and ask for the default media resolution");
  app.add_option("--proxy-height", o.proxy_height, "Proxy height when not in high-detail mode");
  app.add_flag("--no-downrez", o.no_downrez, "Upload the source file (same as --hd)");
  app.add_option("--target", o.target, "Target reel length in minutes");
  app.add_option("--delay", o.delay, "Seconds between AI requests in a batch");
  app.add_flag("--refilter", o.refilter, "Reload saved results and filter and export again");
  app.add_flag("--local", o.local, "Analyse on this computer (sound, picture, telemetry) instead of the AI service");
  // Returns from main by itself on --help or a bad option, so the code below runs only with parsed
  // options.
  CLI11_PARSE(app, argc, argv);
  // From here on hd alone decides what is uploaded, and with it set neither place that makes a
  // proxy is reached.
  if (o.no_downrez) {
    o.hd = true;
    o.proxy_height = 99999;
  }
  // The last stop for failures the steps do not handle themselves, such as an unreadable results
  // file or a failed AI request: a message on standard error and status 1.
  try {
    return o.refilter ? refilter(o) : analyse(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ERROR: %s\n", e.what());
    return 1;
  }
}
