// --user NAME: the identity lumohost serves under. Started as root, it opens what needs
// root (the listening sockets, the TLS pair, the access log), then becomes the user:
// its primary group, its supplementary groups, its user id, with no way back to root.
// Started as that user already, nothing changes; started as any other user, it cannot.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace lumo::host {

struct ServiceUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The user lumohost must become for --user name: empty when it runs as that user
// already. Throws StartError for a user that does not exist, and, naming both users,
// when it runs as another user that is not root.
std::optional<ServiceUser> UserToBecome(const std::string& name);

// Takes user's identity: setgid, initgroups, setuid, then checks that root cannot be
// regained. Throws StartError naming the step that failed. Call it before any thread
// starts.
void BecomeUser(const ServiceUser& user);

// Whether user may create files in the folder of file (access(2) as the process runs
// now: call it after BecomeUser); the warning's text when not, else empty.
std::string UnwritableLogFolder(const std::string& file, const std::string& user);

}  // namespace lumo::host
