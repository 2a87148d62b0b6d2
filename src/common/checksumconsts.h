#pragma once

namespace Quarn {

// Checksum type names as they appear in checksum headers. The calculator compares them exactly.
inline constexpr char checksumMD5C[] = "MD5";
inline constexpr char checksumSHA1C[] = "SHA1";
inline constexpr char checksumSHA2C[] = "SHA256";
inline constexpr char checksumSHA3C[] = "SHA3-256";
inline constexpr char checksumAdlerC[] = "Adler32";

} // namespace Quarn
