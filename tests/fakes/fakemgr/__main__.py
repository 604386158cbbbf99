"""Command line of the fake manager."""
import argparse
import json
import os
import signal
import stat
import sys
import threading
import time

if not __package__:
    # Run as `python3 tests/fakes/fakemgr`: import the package by its name.
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    __package__ = "fakemgr"

from fakemgr import manager as mgr  # noqa: E402
from fakemgr import hosts, schema, server, topology  # noqa: E402
from fakemgr.script import CallLog, Script  # noqa: E402

DEFAULT_SCHEMA = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                               "..", "..", "..", "platform", "zun-types", "schema"))
ZELTA_SCHEMA = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                            "..", "..", "..", "platform", "zeltamgmt-types", "schema"))
FENDRO_SCHEMA = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                             "..", "..", "..", "bindings", "storage-monitoring", "schema"))
EXTRA_SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schema-extra")
EPILOG = """\
Scenario file (JSON, every key optional):
  {"users": {"NAME": "PASSWORD"}, "privileges": {"NAME": ["Priv.Id", "*"]},
   (or per entity id: "privileges": {"NAME": {"host-7": ["Priv.Id"], "*": [...]}}),
   "locale": "en", "csrfRequired": false,
   "endpoints": [{"_type": "ProxyServiceLocalServiceSpec", "serverNamespace": "/p",
                  "accessMode": "httpOnly", "port": 8080}],
   "failures": [{"method": "GetEndpointList", "mode": "down", "times": 2}],
   "datastores": [{"id": "datastore-1", "name": "zeltaDatastore", "url": "...",
                   "type": "zelta", "cluster": "cluster-8", "hosts": ["host-9"],
                   "containerId": "..." (optional)}],
   "hosts": [{"id": "host-9", "name": "esx-9", "cluster": "cluster-8" (absent:
              a stand-alone host), "serverGuid": "..." (optional),
              "tls": {"cert": PEM, "key": PEM} (optional: the host's endpoint
              serves TLS and its agent URL is "https://")}],
   "clusters": [{"id": "cluster-8", "uuid": "..." (absent: unset)}],
   "fendro": {"taskStates": [...], "providers": [...]} (see below)}
Failure modes: down (the connection closes unanswered), fault (a SOAP fault of
"fault" with "message"), slow ("delay" seconds, then the normal answer), hold
(the call waits until POST /fakemgr/release, DELETE /fakemgr/failures or
"delay" seconds (default 120) pass, then the normal answer; GET /fakemgr/held
answers {"held": n}, the calls waiting now), unset
(no result, or only the result's "members" left out), partial (a list answer
less its last element, "drop": "entity", or each element's last privilege
availability, "drop": "privilege"), nocookie (the normal answer without its
session cookie). "method" "*" matches
every call; "times" -1 (the default) every time. A rule with "host": ID
applies to that host's endpoint ("*": every host's) instead of the manager's.
A rule with "user": NAME applies only to calls made in a session of that user;
one with "subject": NAME only to calls about a session of that user (whose
"sessionKey" argument is one of that user's sessions: privilege checks).
Control interface (JSON over the same listener): GET /fakemgr/calls,
DELETE /fakemgr/calls, GET /fakemgr/calls/running (calls taken and not yet
answered, by method: {"WaitForUpdatesEx": 1}), POST /fakemgr/failures (a rule or a list),
DELETE /fakemgr/failures, GET /fakemgr/state (also "agents": each host's
endpoint), POST /fakemgr/endpoints, DELETE /fakemgr/sessions/USER (ends the
user's sessions; answers {"ended": n}).
Sessions: every call of the manager's API but RetrieveServiceContent, Login and
GetCurrentSession needs the session cookie of a Login; without one it is
refused with NotAuthenticated.
Tasks (driver): POST /fakemgr/tasks {"name", "entity": [type, id], "user",
"cancelable", "state", "progress"} answers {"task": id}; POST /fakemgr/tasks/ID
{"state", "progress", "result", "error": {"_type": "SystemError", ...}};
DELETE /fakemgr/tasks/ID; POST /fakemgr/refused ["task-2", ...] (ids that
ModifyListView answers as unresolved); POST /fakemgr/updates {"object": id,
"kind": "modify", "changes": [{"name", "op", "val"}]} queues a raw update;
POST /fakemgr/collector {"reset": true} forgets every filter and starts a new
version epoch; waits in progress end with RequestCanceled (as at a restart). POST /fakemgr/datastores {"put": [datastore, ...], "remove": [id,
...]} changes the datastores and answers them; the resource model
("ResourceModel", KeshQuery) queries them. Requests of the product namespace (urn:zelta) are answered
like the manager's own.
Inventory: ViewManager.CreateContainerView of the root folder "group-d1"
(recursive: every datastore, host and compute resource of the listed types,
wire names as "Datastore", or of every type; not recursive: none) answers a
ContainerView whose "view" the collector traverses. Property reads and collector paths ("summary.url":
a member of a property): Datastore "name", "info" (DatastoreInfo name, url,
containerId), "summary" (DatastoreSummary) and "host" (DatastoreHostMount per
host: key, mountInfo path "/vmfs/volumes/" + the URL's last segment,
accessMode "readWrite"); HostSystem "name", "parent" (ClusterComputeResource
of its cluster, or ComputeResource "domain-s-<host id>" when stand-alone),
"summary" (HostListSummary name, agentUrl, serverGuid); compute resources
"configurationEx" (a cluster's ClusterConfigInfoEx with zeltaConfigInfo.
defaultConfig.uuid, a stand-alone host's plain ComputeResourceConfigInfo).
Unknown objects answer ManagedObjectNotFound. Datastore changes wake the
collector: enter (every selected path), modify (a changed path assigned
whole), leave (a removed datastore). Each session (by its cookie) has a
collector of its own: its filters, versions and cancels.
Hosts: each scenario host ({"id", "serverGuid" (default derived from the
id), ...}) gets its own endpoint on a free loopback port (http://127.0.0.1:
PORT/sdk, no control interface); its calls are logged with "host": ID. It
holds the storage cluster's three host objects, answering from the host's
data (scenario host keys, or POST /fakemgr/hosts/ID, which replaces the keys
given and answers the host's state):
  "fileShares": [{"uuid": "file:1", "name", "policy": policy text (absent:
                  the share has none), "objects": [backing object uuids]}],
  "fileSharePageSize": N
  (0: one page), "compliance": {"checkTime": "...Z" (default now), "objects":
  {UUID: {"status" (default "compliant"), "health" (default 1), "profileId",
  "generation" (default the query group's; null: none), "violated":
  [{"propertyId", "expected", "current"}]}}}, "satisfiability":
  {"satisfiable" (default true), "reason" (text or {"key", "message"}),
  "objects": {UUID: {"satisfiable", "reason"}}}.
ZeltaFileServiceSystem "zelta-file-service-system" ZeltaQueryFileShares
(querySpec {uuids, offset}: the named shares in the asked order, or all; a
page of fileSharePageSize shares, nextOffset the decimal index of the next
page; a bad offset answers InvalidArgument); HostZeltaSystemEx
"zeltaSystemEx" ZeltaQueryObjectCompliance (per query group one answer group
per (profileId, generation) of its known objects; unknown objects left out);
HostZeltaInternalSystem "ha-zelta-internal-system"
ZeltaQueryPolicyChangeSatisfiability (a verdict per uuid of each batch) and
ZeltaQueryNewPolicySatisfiability (a verdict without uuid per size). Other
objects and methods answer ManagedObjectNotFound.
Storage monitoring (namespace urn:fendro on the same /sdk, answered in its
own namespace): FendroServiceInstance "ServiceInstance" QueryStorageManager,
FendroStorageManager "StorageManager" QueryProvider, RegisterProvider_Task
(a provider spec; a URL already registered answers AlreadyExists),
UnregisterProvider_Task (providerId: the uid), PelunProvider
QueryProviderInfo, FendroTask QueryFendroTaskInfo / QueryFendroTaskResult.
Each poll of a task's information takes the next of the task states in force
when the task was made (the last one stays; default ["success"]); the
(un)registration takes effect when a poll first sees "success", and "error"
changes nothing. Scenario key "fendro" and POST /fakemgr/fendro:
{"taskStates": ["running", "success"], "providers": [{"name", "url",
"status" (absent: unset), "uid" (default a fresh one), "description",
"_type": "PelunProviderInfo" (default) or "FendroProviderInfo", "refType":
the type of its reference, default "PelunProvider"}]} (providers
replace the list); GET /fakemgr/fendro: providers, registrations (the specs
seen), unregistrations, tasks and task states; DELETE /fakemgr/fendro forgets
them all.
"""


def parse_args(argv):
    p = argparse.ArgumentParser(prog="fakemgr", description="Fake manager API (SOAP over HTTP/1.1) for tests.",
                                epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    where = p.add_mutually_exclusive_group()
    where.add_argument("--port", type=int, default=0, help="loopback TCP port (0: any free port)")
    where.add_argument("--unix", metavar="PATH", help="listen on a Unix socket instead of TCP")
    p.add_argument("--host", default="127.0.0.1", help="address to bind for TCP (default 127.0.0.1)")
    p.add_argument("--port-file", metavar="FILE", help="write the bound port (or socket path) to FILE")
    p.add_argument("--user", action="append", default=[], metavar="NAME:PASSWORD",
                   help="a user who may log in (repeatable; the password shows in the process list: "
                        "prefer --user-file); there are no built-in users")
    p.add_argument("--user-file", action="append", default=[], metavar="FILE",
                   help="a user who may log in, read from FILE: one line NAME:PASSWORD, as the daemon's "
                        "credentials file zelta-manager-login; only its owner may read or change it (repeatable)")
    p.add_argument("--scenario", metavar="FILE", help="JSON scenario: users, privileges, endpoints, failures")
    p.add_argument("--call-log", metavar="FILE", help="append each call as one JSON line to FILE")
    p.add_argument("--csrf-name", default="X-CSRF-Token",
                   help="query parameter and header carrying the CSRF token (default X-CSRF-Token)")
    p.add_argument("--csrf-required", action="store_true", help="refuse GetCurrentSession without a token")
    p.add_argument("--locale", default=None, help="locale of sessions logged in without one (default en)")
    p.add_argument("--schema", default=DEFAULT_SCHEMA, help="manager API schema directory")
    p.add_argument("--wait-limit", type=int, default=900,
                   help="longest WaitForUpdatesEx wait in seconds (default 900)")
    p.add_argument("-v", "--verbose", action="store_true", help="log each HTTP request to stderr")
    p.add_argument("--stop-on-stdin-eof", action="store_true",
                   help="stop when standard input reaches its end (a parent holding the pipe's other end died)")
    return p.parse_args(argv)


def read_user_file(path):
    """(name, password) of a login file: one line NAME:PASSWORD (a final line
    end allowed), a regular file of this user that no other user may read or
    change. Never names the password in an error."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError as e:
        raise SystemExit("fakemgr: cannot open the user file %s: %s" % (path, e.strerror))
    with os.fdopen(fd, "rb") as f:
        st = os.fstat(f.fileno())
        if not stat.S_ISREG(st.st_mode):
            raise SystemExit("fakemgr: the user file %s is not a regular file" % path)
        if st.st_uid != os.geteuid() or st.st_mode & 0o077:
            raise SystemExit("fakemgr: the user file %s must be this user's with mode 0600 or 0400" % path)
        text = f.read(4097).decode("utf-8", "replace")
    text = text.rstrip("\r\n")
    name, sep, password = text.partition(":")
    if len(text) > 4096 or not sep or not name or "\n" in text:
        raise SystemExit("fakemgr: the user file %s does not hold one line NAME:PASSWORD" % path)
    return name, password


def build(args):
    scenario = {}
    if args.scenario:
        with open(args.scenario, encoding="utf-8") as f:
            scenario = json.load(f)
    users = dict(scenario.get("users", {}))
    for entry in args.user:
        name, sep, password = entry.partition(":")
        if not sep or not name:
            raise SystemExit("fakemgr: --user wants NAME:PASSWORD")
        users[name] = password
    for path in args.user_file:
        name, password = read_user_file(path)
        users[name] = password
    cat = schema.load(args.schema, EXTRA_SCHEMA, FENDRO_SCHEMA)
    release = next((w for w, k in cat.versions.items() if k == "release"), "")
    manager = mgr.Manager(users, scenario.get("privileges"),
                          locale=args.locale or scenario.get("locale", "en"),
                          csrf_required=args.csrf_required or scenario.get("csrfRequired", False),
                          api_version=release, catalogue=cat, wait_limit=args.wait_limit)
    manager.endpoints = [mgr.from_json(e) for e in scenario.get("endpoints", [])]
    for d in scenario.get("datastores", []):
        manager.storage.put(d)
    fake = server.Fake(cat, manager, Script(), CallLog(args.call_log), args.csrf_name, args.verbose)
    fake.namespaces["zelta"] = schema.load_versions(ZELTA_SCHEMA) if os.path.isdir(ZELTA_SCHEMA) else {}
    fake.namespaces["fendro"] = schema.load_versions(FENDRO_SCHEMA)
    manager.fendro.configure(scenario.get("fendro", {}))
    places = topology.Topology(cat, scenario.get("hosts", []), scenario.get("clusters", []))
    places.agents = {h["id"]: hosts.HostAgent.from_scenario(cat, h) for h in scenario.get("hosts", [])}
    manager.host_agents = places.agents
    manager.inventory.sources.append(places)
    for d in scenario.get("failures", []):
        fake.script.add(fake.rule(d))
    return fake


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    fake = build(args)
    httpd = server.serve(fake, args.host, args.port, args.unix)
    servers = [httpd]     # the manager's, then one per host
    for agent in fake.manager.host_agents.values():
        host_httpd = server.serve(fake.for_host(agent), "127.0.0.1", 0)
        agent.listen(host_httpd, server.SDK_PATH)
        servers.append(host_httpd)
    where = args.unix if args.unix else str(httpd.server_address[1])
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(where + "\n")
        os.replace(tmp, args.port_file)
    print("fakemgr listening on %s" % (("unix:" + args.unix) if args.unix
                                       else "http://%s:%s/sdk" % (args.host, where)), flush=True)
    # A plain flag: a signal handler that took a lock (Event.set) could wait
    # for the lock the interrupted main thread holds. The main thread polls,
    # as a signal landing on a request thread reaches it only when it next
    # runs Python code.
    stop = []
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.append(True))
    if args.stop_on_stdin_eof:
        threading.Thread(target=lambda: (sys.stdin.buffer.read(), stop.append(True)), daemon=True).start()
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    while not stop:
        time.sleep(0.2)
    for s in servers:
        s.shutdown()
        s.server_close()
    if args.unix:
        try:
            os.unlink(args.unix)
        except FileNotFoundError:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
