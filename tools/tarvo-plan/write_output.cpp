// Putting a run's results in place: DIR/.<run_id>.tmp made whole (each file
// written and synced), renamed to DIR/<run_id> once, then DIR/latest
// replaced by a new symbolic link renamed over it. Nothing under DIR is
// ever overwritten: a kill leaves at most a stray .<run_id>.tmp directory,
// and latest always names a whole run.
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

namespace {

bool failed(std::string *why, const std::string &what) {
  *why = what + ": " + strerror(errno);
  return false;
}

std::string fresh_path(const output_place &place) { return place.dir + "/." + place.run_id + ".tmp"; }
std::string link_path(const output_place &place) { return place.dir + "/." + place.run_id + ".latest"; }

// Writes dir/name whole, synced, with what write puts out.
bool write_file(const std::string &dir, const std::string &name, const std::function<void(text_sink &)> &write,
                std::string *why) {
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

bool sync_dir(const std::string &dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Removes the files named of dir, then dir: nothing else is ever removed.
void remove_tree(const std::string &dir, const std::vector<std::string> &names) {
  for (const std::string &name : names) unlink((dir + "/" + name).c_str());
  rmdir(dir.c_str());
}

// A new link to the run at link_path(place), renamed over DIR/latest.
bool point_latest(const output_place &place, std::string *why) {
  const std::string fresh = link_path(place);
  if (symlink(place.run_id.c_str(), fresh.c_str()) != 0) return failed(why, "cannot make " + fresh);
  if (rename(fresh.c_str(), (place.dir + "/latest").c_str()) != 0) {
    int saved = errno;
    unlink(fresh.c_str());
    errno = saved;
    return failed(why, "cannot point " + place.dir + "/latest at " + place.run_id);
  }
  return true;
}

}  // namespace

bool prepare_output(const std::string &out_dir, const std::string &run_id, output_place *place, std::string *why) {
  if (mkdir(out_dir.c_str(), 0755) != 0 && errno != EEXIST) return failed(why, "cannot make " + out_dir);
  struct stat st;
  char resolved[PATH_MAX];
  if (stat(out_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(out_dir.c_str(), W_OK | X_OK) != 0 ||
      realpath(out_dir.c_str(), resolved) == nullptr) {
    *why = out_dir + " is not a directory that can be written";
    return false;
  }
  place->dir = resolved;
  if (place->dir.size() > 1 && place->dir.back() == '/') place->dir.pop_back();
  place->run_id = run_id;
  const std::string latest = place->dir + "/latest";
  struct stat link;
  if (lstat(latest.c_str(), &link) == 0 && !S_ISLNK(link.st_mode)) {
    *why = latest + " is not a symbolic link: tarvo-plan points DIR/latest at each run";
    return false;
  }
  // A trial of everything the end of the run does, on names of this run's.
  const std::string fresh = fresh_path(*place);
  if (mkdir(fresh.c_str(), 0755) != 0) return failed(why, "cannot make " + fresh);
  bool ok = write_file(
      fresh, ".trial", [](text_sink &out) { out << "tarvo-plan\n"; }, why);
  remove_tree(fresh, {".trial"});
  const std::string trial_link = link_path(*place);
  if (ok && symlink(place->run_id.c_str(), trial_link.c_str()) != 0) ok = failed(why, "cannot make " + trial_link);
  unlink(trial_link.c_str());
  return ok;
}

bool publish_outputs(const output_place &place, const std::vector<output_file> &files, const run_record &r,
                     std::string *why, std::string *warning) {
  const std::string fresh = fresh_path(place);
  if (mkdir(fresh.c_str(), 0755) != 0) return failed(why, "cannot make " + fresh);
  std::vector<std::string> written;
  for (const output_file &f : files) {
    if (!write_file(
            fresh, f.name, [&](text_sink &out) { f.write(r, out); }, why)) {
      written.push_back(f.name);
      remove_tree(fresh, written);
      return false;
    }
    written.push_back(f.name);
  }
  // The set is whole on the disk before it takes its name, and that name
  // is never one that stands already.
  const std::string final_dir = place.dir + "/" + place.run_id;
  if (!sync_dir(fresh) || renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, final_dir.c_str(), RENAME_NOREPLACE) != 0) {
    int saved = errno;
    remove_tree(fresh, written);
    errno = saved;
    return failed(why, "cannot put the results in place as " + final_dir);
  }
  sync_dir(place.dir);
  if (!point_latest(place, warning)) return true;
  sync_dir(place.dir);
  return true;
}
