// program_version.h: the version, date and maker shown by the banner, the
// usage screens and the version report.  Private to cli/.
#pragma once

constexpr int VERSION_MAJOR = 1;
constexpr int VERSION_MINOR = 0;
constexpr int VERSION_PATCH = 0;
constexpr const char *VERSION_SUFFIX = "";  // empty for a release
constexpr const char *RELEASE_DATE = "24 Dec 2026";

// Prints the extractor's banner block with flags.
void show_banner(unsigned flags);
