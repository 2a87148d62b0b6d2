// The participants reply a ringing call is checked with (`CallStateChecker::callStateFromReply`). The first byte's
// lowest bit picks the server generation; the bytes up to the next zero byte are the own user id, the rest the
// reply. Nobody is taken for the own user when that id is empty, a reply without a list says nothing, and the
// answer does not depend on anything but the participants' own id field.

#include "fuzzsupport.h"

#include "tray/callstatechecker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Quarn;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const bool newer = (data[0] & 1) != 0;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const auto split = rest.indexOf('\0');
    const auto ownId = QString::fromUtf8(split < 0 ? QByteArray() : rest.left(split));
    const auto json = QJsonDocument::fromJson(split < 0 ? rest : rest.mid(split + 1));

    using State = CallStateChecker::CallState;
    const auto state = CallStateChecker::callStateFromReply(json, ownId, newer);
    const auto list = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    if ((state == State::Unknown) != !list.isArray()) {
        FuzzSupport::violated("only a reply without a participants list says nothing", rest);
    }
    if (state == State::Abandoned && !list.toArray().isEmpty()) {
        FuzzSupport::violated("a call with participants is not abandoned", rest);
    }
    if (state == State::Joined && ownId.isEmpty()) {
        FuzzSupport::violated("nobody is the own user when the account has no user id", rest);
    }
    if (state == State::Joined || state == State::Ongoing) {
        // The same participants with nothing but their id field give the same answer.
        const auto idKey = newer ? QStringLiteral("actorId") : QStringLiteral("userId");
        QJsonArray bare;
        for (const auto &participant : list.toArray()) {
            const auto id = participant.toObject().value(idKey);
            bare.append(id.isUndefined() ? QJsonObject() : QJsonObject { { idKey, id } });
        }
        const QJsonDocument reduced(QJsonObject { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("data"), bare } } } });
        if (CallStateChecker::callStateFromReply(reduced, ownId, newer) != state) {
            FuzzSupport::violated("only the participants' id field decides", rest);
        }
    }
    return 0;
}
