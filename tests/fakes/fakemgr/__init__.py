"""A fake of the manager's API for tests: SOAP over HTTP/1.1 on a loopback
port or a Unix socket, written from the wire contract alone (standard library
only, nothing shared with the daemon's SOAP code)."""
