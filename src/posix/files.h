// The tools' plumbing of descriptors and folders: whole reads and writes, whole files,
// temporary folders and their removal.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// ---- Whole reads and writes ----

// All count bytes, on through short writes and interrupted calls; false at an error.
bool writeAll(int fd, const void* bytes, size_t count);
bool writeAll(int fd, const std::string& bytes);

// Exactly count bytes, on through short reads and interrupted calls; false at an error or at
// the end before count bytes came.
bool readAll(int fd, void* bytes, size_t count);

// ---- Whole files ----

// The whole file (up to about most bytes); false, and bytes empty, when it cannot be opened.
// A symbolic link is not followed when noFollow is set.
bool readWholeFile(const std::string& path, std::string* bytes,
                   size_t most = static_cast<size_t>(-1), bool noFollow = false);

// What the stream holds from where it stands to its end.
std::string readRestOfStream(FILE* stream);

// ---- Temporary folders ----

// A fresh folder "<TMPDIR or /tmp>/<prefix>.XXXXXX" only its owner may enter. False with the
// reason ("cannot make a run folder: ...") when none can be made.
bool makeTemporaryFolder(const char* prefix, std::string* folder, std::string* error);

// The folder and everything in it, symbolic links removed rather than followed.
void removeFolderTree(const std::string& folder);
