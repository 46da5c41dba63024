/*
 * Keeps built list pages in one process-wide LRU cache under a byte budget. KeptPageKey builds a
 * binary key from the image library generation, the four texts and each entry's name, kind and
 * stamp. FindKeptPage looks a page up by that key. KeepPage stores a page with an estimated byte
 * cost unless an entry's stamp is racy.
 */
#include "viewer/kept_pages.h"

#include <algorithm>
#include <cstring>

#include "imagelib/bridge.h"
#include "platform/file_stamp.h"
#include "platform/lru_cache.h"

namespace lumo::viewer {
namespace {

// A function-local static, created once on first use with the default budget.
LruCache<std::string, KeptPage>& Kept() {
  static LruCache<std::string, KeptPage> cache(kDefaultKeptPagesBytes);
  return cache;
}

template <class T>
void AppendRaw(std::string& key, const T& value) {
  // The value's bytes are copied in native layout, so a key compares only within this process.
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  key.append(bytes, sizeof value);
}

// Each text with its length before it, so that no two lists of texts give one key.
void AppendText(std::string& key, const std::string& text) {
  // A length prefix makes ("ab","c") and ("a","bc") give different keys.
  AppendRaw(key, text.size());
  key += text;
}

}  // namespace

void SetKeptPagesBudget(std::size_t bytes) { Kept().SetBudget(bytes); }

std::size_t KeptPagesBudget() { return Kept().Budget(); }

std::string KeptPageKey(const PageInputs& in) {
  std::string key;
  key.reserve(128 + in.stem.size() + in.listed_folder.size() + in.template_path.size() +
              in.templates_folder.size() + in.entries.size() * 64);
  // The generation comes first, so a page built under an older generation of image facts no longer
  // matches.
  AppendRaw(key, ImageLibraryGeneration());
  for (const std::string* text :
       {&in.stem, &in.listed_folder, &in.template_path, &in.templates_folder}) {
    AppendText(key, *text);
  }
  for (const DirEntry& entry : in.entries) {
    AppendText(key, entry.name);
    // The kind byte keeps a file and a directory of the same name and stamp apart.
    key += entry.is_directory ? 'd' : 'f';
    AppendRaw(key, entry.stamp.device);
    AppendRaw(key, entry.stamp.inode);
    AppendRaw(key, entry.stamp.size);
    AppendRaw(key, entry.stamp.mtime_ns);
    AppendRaw(key, entry.stamp.ctime_ns);
  }
  return key;
}

std::shared_ptr<const KeptPage> FindKeptPage(const std::string& key) { return Kept().Find(key); }

void KeepPage(std::string key, std::shared_ptr<const KeptPage> page,
              const std::vector<DirEntry>& entries, std::int64_t read_start_ns) {
  // A racy entry may still change within its timestamp's granularity, so its page answers this
  // request only and is not kept.
  if (std::any_of(entries.begin(), entries.end(),
                  [&](const DirEntry& e) { return IsRacy(e.stamp, read_start_ns); })) {
    return;
  }
  // The cost counts capacities, not sizes, plus a std::string header for each code name. The
  // template text is not counted.
  std::size_t bytes = key.size() + page->skeleton.text.capacity() +
                      page->log_texts.url_array.capacity() + page->log_texts.drop_down.capacity();
  for (const std::string& name : page->skeleton.code_names) bytes += sizeof name + name.capacity();
  Kept().Put(std::move(key), std::move(page), bytes);
}

}  // namespace lumo::viewer
