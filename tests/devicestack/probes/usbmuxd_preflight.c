// SPDX-License-Identifier: GPL-3.0-or-later
// The usbmux daemon's check of a plugged phone below iOS 7, in a process of
// its own. Debian's daemon (usbmuxd 1.1.1) links libimobiledevice and
// OpenSSL as this program does and runs these calls, in this order, before
// it tells any client of the phone:
//
//   a lockdown client and QueryType;
//   with a stored pairing record, StartSession with its HostID: success
//     announces the phone; an SSL error removes the record and starts again;
//   ProductVersion;
//   Pair (a refusal still announces the phone);
//   StartSession with the HostID of the record the pairing stored, then
//     ValidatePair: success announces the phone, any failure leaves it
//     unannounced.
//
// The daemon keeps pairing records in files of its own; here they are the
// daemon's that USBMUXD_SOCKET_ADDRESS names, read and removed through
// libusbmuxd, where libimobiledevice's pairing also stores them.
//
//   usbmuxd_preflight UDID
//
// prints each step and its result, one a line, and last "announced" or "not
// announced". Exit code 0 announced, 1 not, 2 when the phone cannot be
// reached or is of iOS 7 or later (whose check differs).

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>
#include <usbmuxd.h>

// The HostID of the pairing record the daemon holds for the phone; NULL
// when it holds none. The caller frees it.
static char *storedHostId(const char *udid)
{
    char *data = NULL;
    uint32_t size = 0;
    if (usbmuxd_read_pair_record(udid, &data, &size) < 0) {
        free(data);
        return NULL;
    }
    plist_t record = NULL;
    plist_from_memory(data, size, &record);
    free(data);
    char *hostId = NULL;
    plist_t item = record && plist_get_node_type(record) == PLIST_DICT ? plist_dict_get_item(record, "HostID") : NULL;
    if (item && plist_get_node_type(item) == PLIST_STRING)
        plist_get_string_val(item, &hostId);
    plist_free(record);
    return hostId;
}

static int say(int announced)
{
    puts(announced ? "announced" : "not announced");
    return announced ? 0 : 1;
}

// The phone's first ProductVersion number; -1 when it gives none.
static long systemMajor(lockdownd_client_t lockdown)
{
    plist_t value = NULL;
    const lockdownd_error_t error = lockdownd_get_value(lockdown, NULL, "ProductVersion", &value);
    long major = -1;
    char *text = NULL;
    if (error == LOCKDOWN_E_SUCCESS && value && plist_get_node_type(value) == PLIST_STRING)
        plist_get_string_val(value, &text);
    if (text)
        major = strtol(text, NULL, 10);
    printf("ProductVersion %d %s\n", error, text ? text : "-");
    free(text);
    plist_free(value);
    return major;
}

static int preflight(idevice_t device, const char *udid)
{
    lockdownd_client_t lockdown = NULL;
    lockdownd_error_t error;
    for (;;) {
        error = lockdownd_client_new(device, &lockdown, "usbmuxd");
        printf("lockdown client %d\n", error);
        if (error != LOCKDOWN_E_SUCCESS)
            return say(0);
        char *type = NULL;
        lockdownd_query_type(lockdown, &type);
        const int restoreMode = type && strcmp(type, "com.apple.mobile.lockdown") != 0;
        printf("QueryType %s\n", type ? type : "-");
        free(type);
        if (!type || restoreMode) {
            lockdownd_client_free(lockdown);
            return say(restoreMode);
        }
        char *hostId = storedHostId(udid);
        if (!hostId) {
            puts("no stored pairing record");
            break;
        }
        error = lockdownd_start_session(lockdown, hostId, NULL, NULL);
        free(hostId);
        printf("StartSession %d\n", error);
        if (error == LOCKDOWN_E_SUCCESS) {
            lockdownd_client_free(lockdown);
            return say(1);
        }
        if (error != LOCKDOWN_E_SSL_ERROR)
            break;
        // The daemon takes a session that fails in TLS for a record that
        // is no good, removes it and starts again.
        const int removed = usbmuxd_delete_pair_record(udid);
        printf("stored pairing record removed %d\n", removed);
        lockdownd_client_free(lockdown);
        lockdown = NULL;
        if (removed != 0)
            return say(0);
    }

    const long major = systemMajor(lockdown);
    if (major < 0 || major >= 7) {
        lockdownd_client_free(lockdown);
        return major < 0 ? say(0) : 2;
    }
    error = lockdownd_pair(lockdown, NULL);
    printf("Pair %d\n", error);
    if (error != LOCKDOWN_E_SUCCESS) {
        lockdownd_client_free(lockdown);
        return say(1);
    }
    char *hostId = storedHostId(udid);
    error = lockdownd_start_session(lockdown, hostId, NULL, NULL);
    free(hostId);
    printf("StartSession %d\n", error);
    if (error == LOCKDOWN_E_SUCCESS) {
        error = lockdownd_validate_pair(lockdown, NULL);
        printf("ValidatePair %d\n", error);
    }
    lockdownd_client_free(lockdown);
    return say(error == LOCKDOWN_E_SUCCESS);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: usbmuxd_preflight UDID\n");
        return 2;
    }
    idevice_t device = NULL;
    if (idevice_new_with_options(&device, argv[1], IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS) {
        printf("no phone %s\n", argv[1]);
        return 2;
    }
    const int result = preflight(device, argv[1]);
    idevice_free(device);
    return result;
}
