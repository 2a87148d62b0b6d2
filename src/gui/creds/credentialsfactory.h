#pragma once

#include <QString>

#include <functional>

namespace Quarn {

class AbstractCredentials;

// Turns an account's stored credentials type back into a fresh, empty credentials object.
namespace CredentialsFactory {
// A new object owned by the caller: "http" and "" give the password credentials, "webflow" the browser-login
// credentials, "dummy" and anything else credentials without secrets (the latter with a warning).
AbstractCredentials *create(const QString &type);

// The constructors of the kinds: "http" and "webflow" make HttpCredentialsGui and WebFlowCredentials unless
// another constructor is registered for them; a type without one gives credentials without secrets, with a
// warning.
using Maker = std::function<AbstractCredentials *()>;
void registerMaker(const QString &type, Maker maker);
} // namespace CredentialsFactory

} // namespace Quarn
