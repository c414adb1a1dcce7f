// Device discovery without an avahi daemon.
//
// PAPPL 1.3 browses for network printers (the `devices` sub-command, the
// web page that adds a printer) with a DNS-SD client it failed to create
// when no avahi daemon runs, and avahi asserts on that null client: the
// whole server aborts. This definition of avahi_service_browser_new in the
// executable is found before the library's: without a client it reports
// failure, which PAPPL handles ("Unable to create service browser") and
// lists the other devices; with a client it is avahi's own function.
#include <avahi-client/lookup.h>
#include <dlfcn.h>

extern "C" __attribute__((visibility("default"))) AvahiServiceBrowser* avahi_service_browser_new(
    AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol, const char* type,
    const char* domain, AvahiLookupFlags flags, AvahiServiceBrowserCallback callback,
    void* userdata) {
  if (!client) return nullptr;
  using Browse =
      AvahiServiceBrowser* (*)(AvahiClient*, AvahiIfIndex, AvahiProtocol, const char*, const char*,
                               AvahiLookupFlags, AvahiServiceBrowserCallback, void*);
  static const auto browse =
      reinterpret_cast<Browse>(dlsym(RTLD_NEXT, "avahi_service_browser_new"));
  return browse ? browse(client, interface, protocol, type, domain, flags, callback, userdata)
                : nullptr;
}
