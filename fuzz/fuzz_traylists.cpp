// The lists the tray's `User` reads from the server: first byte 0 (or none) takes the rest as the team folder
// list (`User::groupFoldersFromReply`), 1 as the assistant's task types, any other as a task list read for the
// answer of the task whose id the same reply carries as a scheduled task, and of task 1. Team folders come
// sorted, each a team folder with a name without "/" that ends its path, which has no empty segment; a task id
// is -1 or positive.

#include "fuzzaccount.h"

#include "tray/user.h"

#include <QJsonDocument>

using namespace Quarn;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initializeWithSettings(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int kind = size > 0 ? data[0] : 0;
    const auto body
        = size > 0 ? QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)) : QByteArray();
    const auto json = QJsonDocument::fromJson(body);

    if (kind == 0) {
        const auto folders = User::groupFoldersFromReply(json);
        for (qsizetype i = 0; i < folders.size(); ++i) {
            const auto &folder = folders.at(i);
            const auto detail = folder.fullPath.toUtf8();
            if (!folder.isGroupFolder() || folder.name.isEmpty() || folder.name.contains(QLatin1Char('/'))) {
                FuzzSupport::violated("a team folder has a name without /", detail);
            }
            if (!folder.fullPath.endsWith(folder.name) || folder.fullPath.contains(QStringLiteral("//"))) {
                FuzzSupport::violated("a team folder's path ends with its name and has no empty segment", detail);
            }
            if (i > 0 && folders.at(i - 1).fullPath > folder.fullPath) {
                FuzzSupport::violated("team folders come sorted by path", detail);
            }
        }
        return 0;
    }
    if (kind == 1) {
        const auto type = User::assistantTaskTypeId(json);
        if (!type.isEmpty() && type != QLatin1String("core:text2text:chat")
            && type != QLatin1String("core:text2text")) {
            FuzzSupport::violated("the task type is one the chat uses", type.toUtf8());
        }
        return 0;
    }
    const auto scheduled = User::assistantScheduledTaskId(json);
    if (scheduled != -1 && scheduled < 1) {
        FuzzSupport::violated("a task id is -1 or positive", QByteArray::number(scheduled));
    }
    (void)User::assistantAnswer(json, scheduled);
    (void)User::assistantAnswer(json, 1);
    return 0;
}
