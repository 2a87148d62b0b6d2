"""Running configuration of the test server.

The configuration is one JSON-like dict. The server starts from DEFAULTS, merges
the --config file and --users over it, and keeps that result as the "startup"
configuration that /__control/reset restores. /__control/config merges partial
documents into the running configuration (a null value removes a key).
"""

import copy
import json
import threading

UNLIMITED_QUOTA = -3

DEFAULT_CAPABILITIES = {
    "core": {
        "pollinterval": 60,
        "webdav-root": "remote.php/webdav",
        "reference-api": False,
    },
    "dav": {
        "chunking": "1.0",
    },
    "files": {
        "bigfilechunking": True,
        "locking": "1.0",
        "api-feature-lock-type": "1.0",
        "blacklisted_files": [".htaccess"],
    },
    "checksums": {
        "supportedTypes": ["SHA1"],
        "preferredUploadType": "SHA1",
    },
    "files_sharing": {
        "api_enabled": False,
    },
    "end-to-end-encryption": {
        "enabled": False,
    },
    "user_status": {
        "enabled": False,
    },
}

DEFAULTS = {
    "users": {},
    "version": "34.0.4.1",
    "versionstring": "34.0.4",
    "edition": "",
    "productname": "Brelmont",
    "maintenance": False,
    "needsDbUpgrade": False,
    "extendedSupport": False,
    "instanceid": "ocinstance",
    "capabilities": DEFAULT_CAPABILITIES,
    # bytes per user: a number for every user or {"alice": 1000}; absent = unlimited
    "quota": {},
    # default lifetime of a lock in seconds
    "lock_timeout": 1800,
    # value of the data-fingerprint property of a user's root folder
    "data_fingerprint": "",
    # permission letters per user and path: {"alice": {"/Shared": "RGD"}}
    "permissions": {},
    # pick up changes made directly in the data folder before each WebDAV request
    "autoscan": True,
}

DEFAULT_USERS = {"alice": "secret"}


def deep_merge(base, update):
    """Merge `update` into a copy of `base`; dicts merge recursively, None deletes."""
    result = copy.deepcopy(base)
    for key, value in update.items():
        if value is None:
            result.pop(key, None)
        elif isinstance(value, dict) and isinstance(result.get(key), dict):
            result[key] = deep_merge(result[key], value)
        else:
            result[key] = copy.deepcopy(value)
    return result


def parse_users(text):
    """Parse "alice:secret,bob:pw" into a dict."""
    users = {}
    for item in (text or "").split(","):
        item = item.strip()
        if not item:
            continue
        if ":" not in item:
            raise ValueError("user entry %r needs the form name:password" % item)
        name, password = item.split(":", 1)
        if not name:
            raise ValueError("empty user name in %r" % item)
        users[name] = password
    return users


class Config:
    """Thread-safe holder of the running configuration."""

    def __init__(self, startup):
        self._lock = threading.Lock()
        self._startup = copy.deepcopy(startup)
        self._data = copy.deepcopy(startup)
        self._listeners = []

    @classmethod
    def build(cls, config_file=None, users_arg=None, overrides=None):
        data = copy.deepcopy(DEFAULTS)
        if config_file:
            with open(config_file, "r", encoding="utf-8") as f:
                data = deep_merge(data, json.load(f))
        if overrides:
            data = deep_merge(data, overrides)
        if users_arg:
            data["users"] = dict(data.get("users") or {}, **parse_users(users_arg))
        if not data.get("users"):
            data["users"] = dict(DEFAULT_USERS)
        return cls(data)

    def add_listener(self, callback):
        """Call `callback()` after every change (new users need their folders)."""
        self._listeners.append(callback)

    def _changed(self):
        for callback in self._listeners:
            callback()

    def snapshot(self):
        with self._lock:
            return copy.deepcopy(self._data)

    def get(self, key, default=None):
        with self._lock:
            return copy.deepcopy(self._data.get(key, default))

    def merge(self, update):
        if not isinstance(update, dict):
            raise ValueError("configuration update must be a JSON object")
        with self._lock:
            self._data = deep_merge(self._data, update)
        self._changed()

    def reset(self):
        with self._lock:
            self._data = copy.deepcopy(self._startup)
        self._changed()

    # --- users -----------------------------------------------------------

    def _user_entry(self, user):
        users = self._data.get("users") or {}
        if user not in users:
            return None
        entry = users[user]
        if isinstance(entry, dict):
            return entry
        return {"password": entry}

    def users(self):
        with self._lock:
            return sorted((self._data.get("users") or {}).keys())

    def check_password(self, user, password):
        with self._lock:
            entry = self._user_entry(user)
        return entry is not None and str(entry.get("password", "")) == password

    def user_exists(self, user):
        with self._lock:
            return self._user_entry(user) is not None

    def display_name(self, user):
        with self._lock:
            entry = self._user_entry(user) or {}
        name = entry.get("displayname") or entry.get("display-name")
        return name if name else (user[:1].upper() + user[1:])

    def has_avatar(self, user):
        """Whether the user has a picture: an entry with "avatar": false has none."""
        with self._lock:
            entry = self._user_entry(user)
        return entry is not None and entry.get("avatar", True) is not False

    def email(self, user):
        with self._lock:
            entry = self._user_entry(user) or {}
        return entry.get("email", "%s@example.com" % user)

    def quota(self, user):
        """Quota in bytes, or UNLIMITED_QUOTA."""
        with self._lock:
            entry = self._user_entry(user) or {}
            value = entry.get("quota")
            if value is None:
                global_quota = self._data.get("quota")
                if isinstance(global_quota, dict):
                    value = global_quota.get(user)
                else:
                    value = global_quota
        if value is None:
            return UNLIMITED_QUOTA
        return int(value)

    def permissions_override(self, user, path):
        """Permission letters configured for a user's path ("/a/b"), or None."""
        with self._lock:
            table = (self._data.get("permissions") or {}).get(user) or {}
            return table.get(path)

    # --- server identity ---------------------------------------------------

    def version_parts(self):
        version = str(self.get("version", "0.0.0"))
        parts = [int(p) if p.isdigit() else 0 for p in version.split(".")]
        while len(parts) < 3:
            parts.append(0)
        return parts
