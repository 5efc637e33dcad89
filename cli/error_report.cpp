/*
 * Turns an Error into one line on the given stream and an exit status, both chosen by the error's
 * kind: ReportError prints the line and returns what ExitStatusFor gives for that kind.
 */
#include "commands.h"

#include "word_client.h"

namespace vantrel {

int ExitStatusFor(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Usage: return kExitUsage;
        case ErrorKind::Password: return kExitPassword;
        case ErrorKind::Cancelled: return kExitInterrupted;
        // These kinds share kExitFailed. They are named rather than left to a default, so a
        // compiler that warns of unhandled enumerators points here when a kind is added.
        case ErrorKind::Input:
        case ErrorKind::Output:
        case ErrorKind::OutputExists:
        case ErrorKind::Engine:
        case ErrorKind::Resource: break;
    }
    return kExitFailed;
}

int ReportError(std::FILE* err, std::string_view command, const Error& error, const std::string& unwritten) {
    const std::string name(command);
    switch (error.kind()) {
        case ErrorKind::OutputExists:
            std::fprintf(err, "vantrel %s: %s; add --force to replace it\n", name.c_str(), error.what());
            break;
        case ErrorKind::Password:
            // Only a password that is still needed gets the hint about the option; another
            // password error, or one that is not an EngineError, goes on to the plain line below.
            if (const auto* engine = dynamic_cast<const EngineError*>(&error);
                engine != nullptr && engine->reason() == EngineError::Kind::PasswordNeeded) {
                std::fprintf(err, "vantrel %s: %s; give it with --document-password-file\n", name.c_str(), error.what());
                break;
            }
            std::fprintf(err, "vantrel %s: %s\n", name.c_str(), error.what());
            break;
        case ErrorKind::Cancelled:
            if (unwritten.empty())
                std::fprintf(err, "vantrel %s: interrupted\n", name.c_str());
            else
                std::fprintf(err, "vantrel %s: interrupted; %s was not written\n", name.c_str(), unwritten.c_str());
            break;
        default:
            std::fprintf(err, "vantrel %s: %s\n", name.c_str(), error.what());
            break;
    }
    return ExitStatusFor(error.kind());
}

}  // namespace vantrel
