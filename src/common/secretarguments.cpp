#include "secretarguments.h"

#include <cstring>
#include <vector>

namespace Quarn {

namespace {

void blankOut(char *from, char *to)
{
    for (; from < to; ++from) {
        *from = '*';
    }
}

// Blanks the password of "scheme://user:password@host...", when the argument is such a URL.
void blankUrlPassword(char *argument)
{
    char *const schemeEnd = std::strstr(argument, "://");
    if (!schemeEnd) {
        return;
    }
    char *const authority = schemeEnd + 3;
    char *const authorityEnd = authority + std::strcspn(authority, "/?#");
    char *at = nullptr;
    for (char *c = authority; c < authorityEnd; ++c) {
        if (*c == '@') {
            at = c;
        }
    }
    if (!at) {
        return;
    }
    for (char *c = authority; c < at; ++c) {
        if (*c == ':') {
            blankOut(c + 1, at);
            return;
        }
    }
}

} // namespace

void hideSecretArguments(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        char *const argument = argv[i];
        if (!argument) {
            continue;
        }
        if (std::strcmp(argument, "-p") == 0 || std::strcmp(argument, "--password") == 0
            || std::strcmp(argument, "--apppassword") == 0) {
            if (i + 1 < argc && argv[i + 1]) {
                ++i;
                blankOut(argv[i], argv[i] + std::strlen(argv[i]));
            }
            continue;
        }
        for (const char *prefix : { "--password=", "--apppassword=" }) {
            const size_t length = std::strlen(prefix);
            if (std::strncmp(argument, prefix, length) == 0) {
                blankOut(argument + length, argument + std::strlen(argument));
            }
        }
        blankUrlPassword(argument);
    }
}

QStringList redactedArguments(const QStringList &arguments)
{
    std::vector<QByteArray> bytes;
    bytes.reserve(arguments.size());
    std::vector<char *> pointers;
    pointers.reserve(arguments.size());
    for (const auto &argument : arguments) {
        bytes.push_back(argument.toUtf8());
        pointers.push_back(bytes.back().data());
    }
    hideSecretArguments(static_cast<int>(pointers.size()), pointers.data());
    QStringList result;
    result.reserve(arguments.size());
    for (const auto &argument : bytes) {
        result.append(QString::fromUtf8(argument));
    }
    return result;
}

} // namespace Quarn
