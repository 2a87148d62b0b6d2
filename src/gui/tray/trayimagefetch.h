#pragma once

#include "answersizelimit.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkReply;
class QObject;

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;

// How the tray fetches pictures that server data names: with an account's credentials only under that account's
// URL (same origin, path under the account's path), and with no credentials or cookies of any account anywhere
// else. GUI thread only.
namespace TrayImageFetch {

// The first account, in the registry's order, whose credentials may go with the URL; null when there is none.
[[nodiscard]] AccountPtr accountFor(const QUrl &url);
// GETs the URL through the account's connection, or anonymously without an account. Redirects are not
// followed: nextHop tells whether and how to follow one. The caller owns the reply.
[[nodiscard]] QNetworkReply *get(const QUrl &url, const AccountPtr &account);

struct Hop
{
    // Invalid when the reply is no redirect that may be followed.
    QUrl target;
    // The account to follow it with: dropped for good once a hop leaves the account's URL.
    AccountPtr account;
};
// The redirect of a finished reply: http(s) only, never from https down to http.
[[nodiscard]] Hop nextHop(QNetworkReply *reply, const AccountPtr &account);
// How many redirects a picture may take.
inline constexpr int maxRedirects = 5;
// The largest picture body taken, in bytes; a larger answer is refused.
inline constexpr qint64 maxPictureSize = maxPictureAnswerSize;

// How long a picture may take in all, its redirects included: a server that trickles its answer ends there.
inline constexpr std::chrono::milliseconds maxDuration = std::chrono::seconds(60);

// GETs the URL (with the account's credentials when given), follows its redirects by nextHop and hands the body
// of the last answer, whatever its status, to done; an empty body when the request fails, a redirect may not
// be followed, the answer is larger than maxPictureSize (its announced length or what arrives: the request is
// then aborted at once, and what came of the body is dropped), or the whole takes longer than the deadline. The
// requests are children of context and end with it, done then never runs.
void download(const QUrl &url, const AccountPtr &account, QObject *context, std::function<void(const QByteArray &)> done,
    std::chrono::milliseconds deadline = maxDuration);

// The same, handing the body with the content type of the last answer (empty when the body is).
void downloadWithType(const QUrl &url, const AccountPtr &account, QObject *context,
    std::function<void(const QByteArray &body, const QByteArray &contentType)> done,
    std::chrono::milliseconds deadline = maxDuration);

} // namespace TrayImageFetch

} // namespace Quarn
