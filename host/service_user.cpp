/*
 * Resolves the --user account through the reentrant password-database calls and decides whether
 * the process must switch to it. Only a process running as root gets the account back from
 * UserToBecome. BecomeUser then sets the group, the supplementary groups and the user id, in that
 * order, and checks the result. UnwritableLogFolder belongs after the switch, because access(2)
 * tests the identity the process holds at that moment.
 */
#include "host/service_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/errors.h"

namespace lumo::host {
namespace {

// The password database's entry of name, or of uid when name is empty; errno when none.
std::optional<ServiceUser> LookUp(const std::string& name, uid_t uid, int& error) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  error = name.empty() ? getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)
                       : getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  // found stays null both when there is no entry (error 0) and when the call fails (error set);
  // UserToBecome tells the two apart.
  if (found == nullptr) return std::nullopt;
  return ServiceUser{found->pw_name, found->pw_uid, found->pw_gid};
}

std::string NameOf(uid_t uid) {
  int error = 0;
  std::optional<ServiceUser> user = LookUp({}, uid, error);
  return user ? user->name : "with id " + std::to_string(uid);
}

void Step(bool failed, const ServiceUser& user, const std::string& step) {
  if (!failed) return;
  throw StartError(ErrnoText("--user " + user.name + ": " + step, errno));
}

}  // namespace

std::optional<ServiceUser> UserToBecome(const std::string& name) {
  int error = 0;
  std::optional<ServiceUser> user = LookUp(name, 0, error);
  if (!user) {
    if (error != 0) throw StartError(ErrnoText("--user " + name, error));
    throw StartError("--user " + name + ": no such user");
  }
  const uid_t running = geteuid();
  // The account is compared with the effective user id: a process already running as it needs no
  // switch.
  if (running == user->uid) return std::nullopt;
  if (running != 0) {
    throw StartError("--user " + name + ": lumohost runs as user " + NameOf(running) +
                     ", which cannot become user " + name +
                     " (start it as root, or as " + name + " itself)");
  }
  return user;
}

void BecomeUser(const ServiceUser& user) {
  // setgid and initgroups need root, so they must run before setuid.
  Step(setgid(user.gid) != 0, user, "setgid(" + std::to_string(user.gid) + ")");
  Step(initgroups(user.name.c_str(), user.gid) != 0, user, "initgroups");
  Step(setuid(user.uid) != 0, user, "setuid(" + std::to_string(user.uid) + ")");
  // If either call succeeds, root could still be regained, and that counts as a failure.
  const bool root_again = setuid(0) == 0 || seteuid(0) == 0;
  if (root_again || getuid() != user.uid || geteuid() != user.uid || getgid() != user.gid ||
      getegid() != user.gid) {
    throw StartError("--user " + user.name + ": the identity did not change for good (root " +
                     "could be regained), refusing to go on");
  }
}

std::string UnwritableLogFolder(const std::string& file, const std::string& user) {
  const size_t slash = file.rfind('/');
  // "logs/a.log" gives "logs", "/a.log" gives "/", and "a.log" gives ".".
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  if (access(folder.c_str(), W_OK | X_OK) == 0) return {};
  return ErrnoText("--access-log " + file + ": the folder " + folder +
                       " is not writable by user " + user,
                   errno) +
         " (SIGHUP's reopen fails once the log has been rotated away)";
}

}  // namespace lumo::host
