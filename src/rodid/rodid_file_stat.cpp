/*
 * The special members of the directory-entry record are defined here in one place; each is
 * defaulted, so copying and moving go member by member.
 */
#include "rodid_file_stat.h"

rodid_file_stat_s::rodid_file_stat_s() = default;
rodid_file_stat_s::~rodid_file_stat_s() = default;
rodid_file_stat_s::rodid_file_stat_s(const rodid_file_stat_s &other) = default;
rodid_file_stat_s::rodid_file_stat_s(rodid_file_stat_s &&other) noexcept = default;
rodid_file_stat_s &rodid_file_stat_s::operator=(const rodid_file_stat_s &other) = default;
rodid_file_stat_s &rodid_file_stat_s::operator=(rodid_file_stat_s &&other) noexcept = default;
