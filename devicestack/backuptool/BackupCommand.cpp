// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupCommand.h"

namespace
{

// Printed after every refusal, so whichever check fails, the log shows both accepted forms. The
// second line is indented to sit under the first.
constexpr char kUsage[] = "usage: AppleMobileBackup -u ID --backup --target ID --root FOLDER\n"
                          "       AppleMobileBackup -u ID --restore --target ID --root FOLDER --source ID";

// Always returns false, so parse can end any check with a single return. The message starts with
// "error: ", the word the runner takes for a failure.
bool refuse(std::string &message, const std::string &why)
{
    message = "error: " + why + "\n" + kUsage;
    return false;
}

} // namespace

// Works on a local copy and assigns command only at the very end, so a refused command line leaves
// the caller's object untouched. Flags may come in any order and may repeat. Each valued option
// takes the next word. Example: "-u A --backup --target A --root /b" gives a Backup of device A
// into /b.
bool BackupCommand::parse(const std::vector<std::string> &arguments, BackupCommand &command, std::string &message)
{
    BackupCommand parsed;
    std::string target;
    bool backup = false;
    bool restore = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &word = arguments[i];
        std::string *value = nullptr;
        if (word == "--backup") {
            backup = true;
            continue;
        }
        if (word == "--restore") {
            restore = true;
            continue;
        }
        if (word == "-u")
            value = &parsed.m_device;
        else if (word == "--target")
            value = &target;
        else if (word == "--root")
            value = &parsed.m_root;
        else if (word == "--source")
            value = &parsed.m_source;
        else
            return refuse(message, "unknown argument \"" + word + "\"");
        // A missing value and an empty value are refused alike. A final "--root" with nothing
        // after it is reported as needing a value.
        if (i + 1 >= arguments.size() || arguments[i + 1].empty())
            return refuse(message, word + " needs a value");
        // A value already set means the option came twice. This works because the check above
        // never lets an empty value be stored.
        if (!value->empty())
            return refuse(message, word + " is given twice");
        *value = arguments[++i];
    }
    // Both flags or neither are refused with the same message.
    if (backup == restore)
        return refuse(message, "give one of --backup and --restore");
    if (parsed.m_device.empty() || target.empty() || parsed.m_root.empty())
        return refuse(message, "-u, --target and --root are needed");
    if (target != parsed.m_device)
        return refuse(message, "--target must name the device given with -u");
    // Device identifiers name folders and are handed on as arguments: one
    // that could be taken for an option or a path is refused.
    for (const std::string *id : {&parsed.m_device, &parsed.m_source}) {
        if (id->empty())
            continue;
        // Example: "a/b" and "../x" hold a slash and "-s" starts with a dash, so all three are
        // refused. An empty source is skipped above, because a backup has none.
        if ((*id)[0] == '-' || id->find('/') != std::string::npos || *id == "." || *id == "..")
            return refuse(message, "\"" + *id + "\" is no device identifier");
    }
    // m_root is known to be non-empty here, so reading its first character stays in range.
    if (parsed.m_root[0] == '-')
        return refuse(message, "the --root folder \"" + parsed.m_root + "\" could be taken for an option");
    if (restore && parsed.m_source.empty())
        return refuse(message, "--restore needs --source");
    if (backup && !parsed.m_source.empty())
        return refuse(message, "--source belongs to --restore");
    parsed.m_operation = backup ? Operation::Backup : Operation::Restore;
    command = parsed;
    return true;
}

std::vector<std::string> BackupCommand::toolArguments() const
{
    if (m_operation == Operation::Backup)
        return {"-u", m_device, "backup", m_root};
    // The restore tells the phone not to reboot itself. main asks for the restart with
    // restartArguments, and only after this command has succeeded.
    return {"-u", m_device, "-s", m_source, "restore", "--system", "--settings", "--no-reboot", m_root};
}

std::vector<std::string> BackupCommand::restartArguments() const
{
    return {"-u", m_device, "restart"};
}
