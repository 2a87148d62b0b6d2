"""Brelmont test server: a small WebDAV + OCS file server for the client's tests.

The package is organised as one module per area:

  config    running configuration (users, capabilities, quota, version)
  httpcore  HTTP/1.1 transport: request parsing, bodies, responses, connections
  app       routing, authentication, fault injection and the request log
  storage   files on disk plus the sqlite metadata (ids, etags, checksums, props)
  locks     WebDAV locks and user locks
  davprops  the WebDAV property registry (live properties are plugged in here)
  webdav    the WebDAV methods under remote.php
  ocs       status.php and the OCS API routes
  probes    small unauthenticated probe routes
  control   the loopback-only /__control/ API used by tests
  tls       self-signed certificate generation
  runner    starting/stopping a server (command line and in-process for tests)

A new feature is a new module that registers routes, properties or tables with
the App object; see app.App.add_route and davprops.PropertyRegistry.
"""

__version__ = "1.0"
