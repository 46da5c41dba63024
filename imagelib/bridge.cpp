/*
 * Loads the image library on first use and keeps one copy for the whole process. LoadImageLibrary
 * loads it under g_load_mutex and publishes the handle and entry point in atomics, and
 * GetImageInfo reads them without the lock. GetImageInfo then checks that the file opens and is
 * long enough, copies the name into a fixed buffer and calls the entry point. ImageLibraryStartUp
 * and ImageLibraryShutDown free any loaded copy, and each free raises the generation count.
 * ImageLibraryProblem tries the same places on its own, for a diagnosis, and leaves g_library
 * alone.
 */
#include "imagelib/bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "imagelib/compression.h"
#include "imagelib/getinfo.h"
#include "platform/files.h"
#include "platform/library_loader.h"
#include "platform/library_search.h"
#include "platform/message_box.h"
#include "platform/profile.h"
#include "util/text.h"

namespace lumo {
namespace {

// Files shorter than this many bytes are not passed to the library; GetImageInfo returns false for
// them.
constexpr std::int64_t kMinimumImageFileSize = 30;

// The process-wide state. Queries read it without a lock; the lock serialises the
// loading steps, start-up and shut-down.
std::atomic<ModuleHandle> g_library{0};
std::atomic<LumoGetInfoFunction*> g_entry{nullptr};
std::mutex g_load_mutex;
std::atomic<std::uint64_t> g_generation{0};  // counts the libraries freed

// 0 stands for no library; any handle below kFirstModuleHandle counts as a failed load.
bool IsLoaded(ModuleHandle handle) { return handle >= kFirstModuleHandle; }

// The path without the extension of its last part.
std::string WithoutExtension(const std::string& path) {
  size_t dot = path.find_last_of('.');
  size_t separator = path.find_last_of("\\/");
  // A dot before the last separator belongs to a directory: "x.d/lib" stays as it is, while
  // "lib.dll" gives "lib".
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return path;
  return path.substr(0, dot);
}

ModuleHandle LoadFromSearchPlaces(std::string_view library_name) {
  for (const std::string& place : ImageLibraryPlaces(library_name)) {
    ModuleHandle handle = LoadLibrary(place);
    if (IsLoaded(handle)) return handle;
  }
  return 0;
}

void FreeLoadedLibrary() {
  // The handle and the entry are cleared before the library is freed, so a later load of either
  // sees no library. Both callers in this file hold g_load_mutex.
  ModuleHandle handle = g_library.exchange(0);
  g_entry.store(nullptr);
  g_generation.fetch_add(1);  // the next library may answer otherwise
  if (IsLoaded(handle)) FreeLibrary(handle);
}

// The host program's file name without directory and extension, in lower case.
std::string HostProgramName() {
  std::string path = HostExecutableFileName();
  // With no "/", npos + 1 wraps to 0 and the whole path is kept; "/opt/Host.Bin" gives "host".
  std::string name = path.substr(path.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return LowerAscii(name);
}

}  // namespace

std::vector<std::string> ImageLibraryPlaces(std::string_view library_name) {
  std::string host_directory = HostExecutableDirectory();
  // The places are tried in this order: the host's directory, the bare name, then what SearchPath
  // finds, with and without its extension.
  std::vector<std::string> places = {host_directory + std::string(library_name),
                                     std::string(library_name)};
  // The host's directory already ends in a separator and gets "\\" once more, as the
  // system has always written this list; the doubled separator does no harm.
  std::string found = SearchPath(
      host_directory + "\\;" + GetSystemDirectory() + ";" + GetWindowsDirectory(), library_name);
  if (!found.empty()) {
    places.push_back(found);
    places.push_back(WithoutExtension(found));
  }
  return places;
}

std::optional<std::string> ImageLibraryProblem() {
  std::vector<std::string> places = ImageLibraryPlaces(kImageLibraryName);
  for (const std::string& place : places) {
    ModuleHandle handle = LoadLibrary(place);
    // The first place that loads decides the answer: if the entry is missing there, that is
    // reported without trying later places.
    if (!IsLoaded(handle)) continue;
    bool has_entry = GetProcAddress(handle, kImageInfoEntryName) != nullptr;
    FreeLibrary(handle);
    if (has_entry) return std::nullopt;
    return std::string(kImageLibraryName) + " was loaded from " + place + " but lacks its entry \"" +
           std::string(kImageInfoEntryName) + "\"";
  }
  std::string tried;
  for (const std::string& place : places) tried += (tried.empty() ? "" : ", ") + place;
  return std::string(kImageLibraryName) + " cannot be loaded (tried " + tried + ", and " +
         GetSystemDirectory() + ", " + GetWindowsDirectory() +
         "): every TIFF file will be listed as one page";
}

std::uint64_t ImageLibraryGeneration() { return g_generation.load(); }

void ImageLibraryStartUp() {
  {
    std::lock_guard<std::mutex> lock(g_load_mutex);
    FreeLoadedLibrary();
  }
  WritePrivateProfileString(kImageLibraryProfileSection, kImageLibraryProfileKey,
                            HostProgramName(), kImageLibraryProfileFile);
}

void ImageLibraryShutDown() {
  std::lock_guard<std::mutex> lock(g_load_mutex);
  FreeLoadedLibrary();
}

bool LoadImageLibrary(std::string_view library_name, std::string_view entry_name) {
  ModuleHandle handle = g_library.load();
  if (!IsLoaded(handle)) {
    std::lock_guard<std::mutex> lock(g_load_mutex);
    // Checked again under the lock, so that two threads that both found no library load it only
    // once.
    handle = g_library.load();
    if (!IsLoaded(handle)) {
      handle = LoadFromSearchPlaces(library_name);
      if (!IsLoaded(handle)) {
        throw ErrorInvalid("Can't load " + std::string(library_name) +
                           ". Make sure its located in the application's searchpath.");
      }
      g_library.store(handle);
    }
  }
  // The entry is looked up on every call, even when the library was already loaded, and g_entry
  // keeps the latest result.
  auto* entry = reinterpret_cast<LumoGetInfoFunction*>(GetProcAddress(handle, entry_name));
  g_entry.store(entry);
  return entry != nullptr;
}

bool IsImageFileLongEnough(std::string_view file_name) {
  // Non-blocking, so that a FIFO in the store answers "too short" instead of waiting.
  int fd = open(DiskPath(file_name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // errno is saved at once, before fstat or close can overwrite it. It is reset to 0 only when
  // fstat succeeds on something that is not a directory.
  int err = errno;
  struct stat st {};
  if (fd >= 0) {
    if (fstat(fd, &st) != 0) {
      err = errno;
    } else if (S_ISDIR(st.st_mode)) {
      err = EISDIR;
    } else {
      err = 0;
    }
    close(fd);
  }
  if (fd < 0 || err != 0) {
    throw Exception("Cannot open file \"" + std::string(file_name) + "\". " + SystemErrorText(err));
  }
  return static_cast<std::int64_t>(st.st_size) >= kMinimumImageFileSize;
}

bool GetImageInfo(std::string_view file_name, std::int32_t option, std::int32_t& first_dimension,
                  std::int32_t& second_dimension, std::string& compression,
                  std::int16_t& page_count, std::uint16_t& extra) {
  // These checks come first. A library that cannot be loaded, or a file that cannot be opened,
  // throws; a missing entry or a short file returns false.
  if (!LoadImageLibrary(kImageLibraryName, kImageInfoEntryName)) return false;
  if (!IsImageFileLongEnough(file_name)) return false;
  // A longer name would reach the library cut short, naming another file.
  if (file_name.size() > kMaxImageFileNameLength) return false;
  // The buffer is zero-filled and one byte longer than the maximum, so the copied name always ends
  // in a terminating zero.
  char name[kMaxImageFileNameLength + 1] = {};
  file_name.copy(name, kMaxImageFileNameLength);
  // The entry is read again from g_entry, since a shut-down in between may have cleared it.
  LumoGetInfoFunction* entry = g_entry.load();
  if (!entry) return false;

  std::int32_t sixth = 0;
  std::int16_t code = 0;
  std::int16_t result = 0;
  try {
    result = entry(name, option, &first_dimension, &second_dimension, &code, &sixth, &page_count,
                   &extra);
  } catch (...) {
    MessageBox(kImageLibraryExceptionMessage);
    return false;
  }
  // compression is set from the code even when result is negative.
  compression = CompressionName(code);
  return result >= 0;
}

}  // namespace lumo
