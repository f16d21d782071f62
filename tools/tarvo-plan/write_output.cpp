// Putting a run's results in place: a fresh directory beside DIR, its files
// written whole and synced, exchanged with DIR by one renameat2(2) with
// RENAME_EXCHANGE. At every moment DIR is one run's whole set: a kill
// leaves at most a stray .DIR.tmp-* directory beside it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "outputs.h"
#include "write_all.h"

namespace {

bool failed(std::string *why, const std::string &what) {
  *why = what + ": " + strerror(errno);
  return false;
}

// A fresh, empty directory beside place.dir, readable as DIR was made.
bool make_fresh(const output_place &place, std::string *path, std::string *why) {
  std::string pattern = place.parent + "/." + place.base + ".tmp-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return failed(why, "cannot make a directory beside " + place.dir);
  *path = pattern;
  if (chmod(path->c_str(), 0755) != 0) {
    int saved = errno;
    rmdir(path->c_str());
    errno = saved;
    return failed(why, "cannot make " + *path + " readable");
  }
  return true;
}

// Writes dir/name whole, synced, with what write puts out.
bool write_file(const std::string &dir, const std::string &name,
                const std::function<void(text_sink &)> &write, std::string *why) {
  std::string path = dir + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return failed(why, "cannot write " + path);
  bool ok;
  {
    text_sink out(fd);
    write(out);
    ok = out.flush();
    errno = out.error();
  }
  if (ok) ok = fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) ok = false, saved = errno;
  errno = saved;
  return ok || failed(why, "cannot write " + path);
}

// Removes the files named of dir, then dir when that leaves it empty:
// nothing else that stands in it is ever removed.
void remove_tree(const std::string &dir, const std::vector<output_file> &files) {
  unlink((dir + "/.trial").c_str());
  for (const output_file &f : files) unlink((dir + "/" + f.name).c_str());
  rmdir(dir.c_str());
}

bool exchange(const std::string &a, const std::string &b) {
  return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool is_result(const std::string &name, const std::vector<output_file> &files) {
  for (const output_file &f : files)
    if (f.name == name) return true;
  return false;
}

}  // namespace

bool prepare_output(const std::string &out_dir, output_place *place, std::string *why) {
  if (mkdir(out_dir.c_str(), 0755) != 0 && errno != EEXIST) return failed(why, "cannot make " + out_dir);
  struct stat st;
  char resolved[PATH_MAX];
  if (stat(out_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(out_dir.c_str(), W_OK | X_OK) != 0 ||
      realpath(out_dir.c_str(), resolved) == nullptr) {
    *why = out_dir + " is not a directory that can be written";
    return false;
  }
  place->dir = resolved;
  size_t slash = place->dir.rfind('/');
  if (place->dir == "/" || slash == std::string::npos) {
    *why = out_dir + " cannot hold the results: the results take the place of their directory, and / has none";
    return false;
  }
  place->parent = slash == 0 ? "/" : place->dir.substr(0, slash);
  place->base = place->dir.substr(slash + 1);
  struct stat up;
  if (stat(place->parent.c_str(), &up) != 0) return failed(why, "cannot look at " + place->parent);
  if (up.st_dev != st.st_dev) {
    *why = out_dir + " is a mount point: the results take the place of their directory, so --out names a "
                     "directory inside it";
    return false;
  }
  // A trial of everything the end of the run does, on directories of our own.
  std::string a, b;
  if (!make_fresh(*place, &a, why)) return false;
  bool ok = make_fresh(*place, &b, why);
  if (ok) ok = write_file(a, ".trial", [](text_sink &out) { out << "tarvo-plan\n"; }, why);
  if (ok && !exchange(a, b)) ok = failed(why, "cannot exchange directories beside " + place->dir);
  remove_tree(a, {});
  if (!b.empty()) remove_tree(b, {});
  if (!ok) *why += " (the results are put in place of " + place->dir + " by a rename in " + place->parent + ")";
  return ok;
}

bool publish_outputs(const output_place &place, const std::vector<output_file> &files, const run_record &r,
                     std::string *why) {
  std::string fresh;
  if (!make_fresh(place, &fresh, why)) return false;
  for (const output_file &f : files)
    if (!write_file(fresh, f.name, [&](text_sink &out) { f.write(r, out); }, why)) {
      remove_tree(fresh, files);
      return false;
    }
  // What else DIR holds goes with it: each file (anything but a directory)
  // gets a second name in the new set before the exchange, so it is in DIR
  // at every moment; a directory is moved back after it.
  std::vector<std::string> linked;
  if (DIR *d = opendir(place.dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || is_result(name, files) || e->d_type == DT_DIR) continue;
      if (linkat(AT_FDCWD, (place.dir + "/" + name).c_str(), AT_FDCWD, (fresh + "/" + name).c_str(), 0) == 0)
        linked.push_back(name);
    }
    closedir(d);
  }
  auto unlink_linked = [&](const std::string &dir) {
    for (const std::string &name : linked) unlink((dir + "/" + name).c_str());
  };
  // The new set is whole on the disk before it takes DIR's place; DIR may
  // have been removed meanwhile, then the new set simply takes its name.
  int parent = open(place.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool swapped = exchange(fresh, place.dir);
  if (!swapped && errno == ENOENT && rename(fresh.c_str(), place.dir.c_str()) == 0) {
    if (parent >= 0) fsync(parent), close(parent);
    return true;
  }
  if (!swapped) {
    int saved = errno;
    if (parent >= 0) close(parent);
    unlink_linked(fresh);
    remove_tree(fresh, files);
    errno = saved;
    return failed(why, "cannot put the results in place of " + place.dir);
  }
  if (parent >= 0) fsync(parent), close(parent);
  // fresh now holds what DIR held: its files have their names in DIR too;
  // what else is not a result goes back to DIR.
  unlink_linked(fresh);
  if (DIR *d = opendir(fresh.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || is_result(name, files)) continue;
      renameat2(AT_FDCWD, (fresh + "/" + name).c_str(), AT_FDCWD, (place.dir + "/" + name).c_str(),
                RENAME_NOREPLACE);
    }
    closedir(d);
  }
  remove_tree(fresh, files);
  return true;
}
