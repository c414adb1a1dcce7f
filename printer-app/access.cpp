// Requests the application answers before PAPPL does: a Create-Printer
// whose device the policy forbids, a job on a paper the printer does not
// list, and, with an auth service, changes to a job by anyone but its owner
// or an administrator.
//
// Administrators, for a job: root, the server's own user through the
// domain socket, and members of -o admin-group=GROUP when it is set.
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app.h"
#include "device_policy.h"
#include "job_options.h"

namespace inkband::app {
namespace {

bool InGroup(const char* user, const std::string& group) {
  if (group.empty()) return false;
  const struct group* gr = getgrnam(group.c_str());
  const struct passwd* pw = getpwnam(user);
  if (!gr || !pw) return false;
  const gid_t wanted = gr->gr_gid;
  const gid_t primary = pw->pw_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  if (getgrouplist(user, primary, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(user, primary, groups.data(), &count) < 0) return false;
  }
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == wanted) return true;
  return false;
}

// The job operations that change a job.
bool ChangesJob(ipp_op_t op) {
  switch (op) {
    case IPP_OP_CANCEL_JOB:
    case IPP_OP_HOLD_JOB:
    case IPP_OP_RELEASE_JOB:
    case IPP_OP_RESTART_JOB:
    case IPP_OP_SET_JOB_ATTRIBUTES:
    case IPP_OP_SEND_DOCUMENT:
    case IPP_OP_SEND_URI:
    case IPP_OP_CLOSE_JOB:
    case IPP_OP_CANCEL_CURRENT_JOB:
      return true;
    default:
      return false;
  }
}

// The login of a client with an auth service, or nothing (and the client
// has been answered) when it gave none or a wrong one. PAPPL 1.3.1 checks
// Basic credentials through PAM in papplClientIsAuthorized but keeps no
// user name: the name is the one of the credentials it just accepted.
std::string LoginOf(pappl_client_t* client) {
  const http_status_t status = papplClientIsAuthorized(client);
  std::string user;
  if (status == HTTP_STATUS_CONTINUE || status == HTTP_STATUS_FORBIDDEN) {
    const char* field = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
    if (field && strncasecmp(field, "Basic ", 6) == 0) {
      char decoded[512];
      int size = sizeof decoded;
      const char* text = field + 6;
      while (*text == ' ') ++text;
      if (httpDecode64_2(decoded, &size, text) && size > 0) {
        user.assign(decoded, static_cast<size_t>(size));
        user = user.substr(0, user.find(':'));
      }
    }
  }
  if (user.empty())
    papplClientRespond(client, status == HTTP_STATUS_FORBIDDEN || status == HTTP_STATUS_CONTINUE
                                   ? HTTP_STATUS_UNAUTHORIZED
                                   : status,
                       nullptr, nullptr, 0, 0);
  return user;
}

// The operations that make a job: its owner is the login, whatever
// requesting-user-name says.
bool CreatesJob(ipp_op_t op) {
  return op == IPP_OP_PRINT_JOB || op == IPP_OP_CREATE_JOB || op == IPP_OP_PRINT_URI;
}

struct OwnJobs {
  std::string user;
  std::vector<int> ids;
};

void NoteOwnJob(pappl_job_t* job, void* data) {
  auto* own = static_cast<OwnJobs*>(data);
  const char* owner = papplJobGetUsername(job);
  if (owner && own->user == owner) own->ids.push_back(papplJobGetID(job));
}

// PAPPL 1.3.1 answers Cancel-My-Jobs by cancelling every job of the
// printer: with an auth service it cancels the login's own jobs here.
void CancelOwnJobs(pappl_client_t* client, const std::string& user) {
  pappl_printer_t* printer = papplClientGetPrinter(client);
  OwnJobs own{user, {}};
  if (printer) papplPrinterIterateActiveJobs(printer, NoteOwnJob, &own, 1, 0);
  for (int id : own.ids)  // cancelled outside the iteration, which holds the printer's lock
    if (pappl_job_t* job = papplPrinterFindJob(printer, id)) papplJobCancel(job);
  papplClientRespondIPP(client, IPP_STATUS_OK, nullptr);
}

// A job's `media` that the printer does not list. PAPPL 1.3.1 accepts one
// whatever ipp-attribute-fidelity says ("Ignoring unsupported media keyword
// value.") and prints the job on the default paper without a word. Here,
// with ipp-attribute-fidelity true, the job is refused
// (client-error-attributes-or-values-not-supported); otherwise its media is
// the nearest listed size (by the sum of the differences of width and
// length) and the job carries what was asked for, for its
// job-state-message (MediaSubstitutionNote). A name that is no paper size
// is left to PAPPL.
bool CheckJobMedia(pappl_client_t* client, ipp_t* request) {
  ipp_attribute_t* media = ippFindAttribute(request, "media", IPP_TAG_ZERO);
  if (!media || ippGetGroupTag(media) != IPP_TAG_JOB || ippGetCount(media) != 1) return true;
  const ipp_tag_t tag = ippGetValueTag(media);
  if (tag != IPP_TAG_KEYWORD && tag != IPP_TAG_NAME) return true;
  const char* asked = ippGetString(media, 0, nullptr);
  pappl_printer_t* printer = papplClientGetPrinter(client);
  if (!asked || !printer) return true;
  pappl_pr_driver_data_t data;
  if (!papplPrinterGetDriverData(printer, &data)) return true;
  for (int i = 0; i < data.num_media; ++i)
    if (std::strcmp(data.media[i], asked) == 0) return true;
  pwg_media_t* size = pwgMediaForPWG(asked);
  if (!size) return true;
  ipp_attribute_t* fidelity = ippFindAttribute(request, "ipp-attribute-fidelity", IPP_TAG_BOOLEAN);
  const std::string shown = CleanText(asked, 64);
  if (fidelity && ippGetBoolean(fidelity, 0)) {
    papplClientRespondIPPUnsupported(client, media);
    papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
                          "media %s is not a paper this printer lists", shown.c_str());
    return false;
  }
  const char* nearest = nullptr;
  int best = 0;
  for (int i = 0; i < data.num_media; ++i) {
    if (std::strncmp(data.media[i], "custom_", 7) == 0) continue;
    pwg_media_t* listed = pwgMediaForPWG(data.media[i]);
    if (!listed) continue;
    const int distance = std::abs(listed->width - size->width) + std::abs(listed->length - size->length);
    if (!nearest || distance < best) {
      nearest = data.media[i];
      best = distance;
    }
  }
  if (!nearest) return true;
  papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "media %s is not listed: the job prints on %s.",
                  shown.c_str(), nearest);
  ippSetString(request, &media, 0, nearest);
  ippDeleteAttribute(request, ippFindAttribute(request, kMediaAskedAttr, IPP_TAG_ZERO));
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, kMediaAskedAttr, nullptr, shown.c_str());
  return true;
}

bool IsAdministrator(const std::string& user) {
  return user == "root" || InGroup(user.c_str(), Access().adminGroup);
}

}  // namespace

bool FromDomainSocket(pappl_client_t* client) {
  http_addr_t* address = httpGetAddress(papplClientGetHTTP(client));
  return address && httpAddrFamily(address) == AF_LOCAL;
}

bool CheckSystemRequest(pappl_client_t* client) {
  if (papplClientGetOperation(client) != IPP_OP_CREATE_PRINTER) return true;
  // A client that may not administer is refused by PAPPL itself; it is not
  // told what the policy thinks of a path.
  if (papplClientIsAuthorized(client) != HTTP_STATUS_CONTINUE) return true;
  // PAPPL takes the device as smi55357-device-uri.
  ipp_t* request = papplClientGetRequest(client);
  for (const char* name : {"smi55357-device-uri", "device-uri"}) {
    ipp_attribute_t* uri = ippFindAttribute(request, name, IPP_TAG_ZERO);
    if (!uri) continue;
    std::string reason;
    if (ippGetValueTag(uri) == IPP_TAG_URI && DeviceUriAllowed(ippGetString(uri, 0, nullptr), &reason))
      continue;
    if (reason.empty()) reason = std::string(name) + " must be a URI";
    papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "%s", reason.c_str());
    return false;
  }
  return true;
}

bool CheckPrinterRequest(pappl_client_t* client) {
  const ipp_op_t op = papplClientGetOperation(client);
  if ((CreatesJob(op) || op == IPP_OP_VALIDATE_JOB) &&
      !CheckJobMedia(client, papplClientGetRequest(client)))
    return false;
  if (!Access().authService || FromDomainSocket(client)) return true;
  if (op == IPP_OP_CANCEL_MY_JOBS) {
    const std::string user = LoginOf(client);
    if (!user.empty()) CancelOwnJobs(client, user);
    return false;
  }
  if (CreatesJob(op)) {
    const std::string user = LoginOf(client);
    if (user.empty()) return false;
    ipp_t* request = papplClientGetRequest(client);
    if (ipp_attribute_t* name = ippFindAttribute(request, "requesting-user-name", IPP_TAG_ZERO))
      ippDeleteAttribute(request, name);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 user.c_str());
    return true;
  }
  if (op != IPP_OP_CANCEL_JOBS) return true;
  const std::string user = LoginOf(client);
  if (user.empty()) return false;
  if (IsAdministrator(user)) return true;
  papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_AUTHORIZED,
                        "only an administrator may cancel every job");
  return false;
}

bool CheckJobRequest(pappl_client_t* client) {
  if (!Access().authService || FromDomainSocket(client)) return true;
  if (!ChangesJob(papplClientGetOperation(client))) return true;
  pappl_job_t* job = papplClientGetJob(client);
  if (!job) return true;  // PAPPL answers for a job it does not know
  const std::string user = LoginOf(client);
  if (user.empty()) return false;
  const char* owner = papplJobGetUsername(job);
  if ((owner && user == owner) || IsAdministrator(user)) return true;
  papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_AUTHORIZED,
                        "only the job's owner or an administrator may change job %d",
                        papplJobGetID(job));
  return false;
}

}  // namespace inkband::app
