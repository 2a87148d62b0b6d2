#pragma once

#include "vorlansynclib.h"

#include <QObject>

namespace Quarn {

// Small types of the end-to-end encryption that the cipher functions and the identity share.
// The identity re-exports them as its own names:
//     using EncryptionErrorType = ClientSideEncryptionTypes::EncryptionErrorType;
namespace ClientSideEncryptionTypes {
Q_NAMESPACE_EXPORT(VORLANSYNC_EXPORT)

// Error of the RSA primitives: RetryOnError when re-initialising the hardware token can cure it.
enum class EncryptionErrorType {
    RetryOnError = 0,
    FatalError = 1,
};
Q_ENUM_NS(EncryptionErrorType)

// RSA padding modes, with OpenSSL's values.
constexpr int pkcs1Padding = 1; // RSA_PKCS1_PADDING: hardware tokens
constexpr int oaepPadding = 4; // RSA_PKCS1_OAEP_PADDING with SHA-256 and MGF1-SHA-256: software keys

} // namespace ClientSideEncryptionTypes

} // namespace Quarn
