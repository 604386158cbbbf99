"""The debug service end to end: the real daemon with the bundled Python
program and the fake manager as processes. A standard SOAP client (zeep)
reads and sets log levels through "zeltaOptionManager" over the SDK
endpoint, and calls the debug system object, whose browser members the
plug-in answers natively while the Python object answers the others."""
import os
import stat
import unittest

import requests
import zeep
import zeep.exceptions
import zeep.transports
from zeep import xsd

import daemon

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PROGRAM = os.path.join(REPO, "python", "zeltamgmt_main.py")
WSDL_DIR = daemon.WSDL_DIR
PREFIX = "config.zeltaLogLevel."
XSI_TYPE = "{http://www.w3.org/2001/XMLSchema-instance}type"
LOCALE_DIR = daemon.LOCALE_DIR


class DebugService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = daemon.ManagedDaemon("zelta-dbgsvc-e2e-",
                                       {"users": {"admin": "admin-pw"}, "privileges": {"admin": ["*"]}})
        cls.fake = cls.env.fake
        cls.cookie = cls.fake.login("admin", "admin-pw")
        cls.sdk_port = daemon.free_port()
        cls.mob_pipe = os.path.join(cls.env.work, "mob.sock")
        cls.daemon = cls.env.start("""
  <plugins>
    <ZeltaSoapSvc>
      <wsdlRoot>%s</wsdlRoot>
      <sdkPort>%d</sdkPort>
    </ZeltaSoapSvc>
    <ZeltaDbgSvc>
      <ioTracker><thresholdSec>-1</thresholdSec></ioTracker>
      <MobServer><enable>false</enable><pipeName>%s</pipeName></MobServer>
    </ZeltaDbgSvc>
  </plugins>
  <I18n>
    <enabled>true</enabled>
    <enableI18nOnSystemSession>true</enableI18nOnSystemSession>
    <locale><path>%s</path></locale>
  </I18n>""" % (WSDL_DIR, cls.sdk_port, cls.mob_pipe, LOCALE_DIR), PROGRAM,
            ready=[("All services were started.", "start"),
                   ("Registered managed object: 'zelta.ZeltaDebugSystem:zeltaDebugSystem'",
                    "register the debug system")])
        cls.options = cls.service("zun", "OptionManager", "zeltaOptionManager")
        cls.debug = cls.service("zelta", "ZeltaDebugSystem", "zeltaDebugSystem")

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    @classmethod
    def service(cls, namespace, moType, moId):
        """(zeep client, service proxy, reference of the object) over the SDK endpoint."""
        session = requests.Session()
        session.trust_env = False
        # the manager's session of a user holding every privilege
        session.cookies.set(daemon.SESSION_COOKIE, cls.cookie)
        client = zeep.Client("http://127.0.0.1:%d/zelta/sdk/%s/%s.wsdl" % (cls.sdk_port, namespace, namespace),
                             transport=zeep.transports.Transport(session=session))
        proxy = client.create_service(next(iter(client.wsdl.bindings)), "http://127.0.0.1:%d/zelta/sdk" % cls.sdk_port)
        return client, proxy, client.get_type("{urn:ostra}ManagedObjectReference")(moId, type=moType)

    # ---- helpers -------------------------------------------------------------

    def query(self, name):
        """The answer as [(key, value)], or the fault as (fault type, its properties)."""
        _, proxy, this = self.options
        try:
            answer = proxy.QueryLogLevelOption(_this=this, name=name)
        except zeep.exceptions.Fault as fault:
            return self.fault(fault)
        # the result is one ArrayOfOptionValue wrapper, as the WSDL declares
        # it; zeep answers the wrapper's items as a list
        options = answer or []
        return [(option.key, option.value) for option in options]

    def update(self, *values):
        """values: (logger, value) pairs; a value None sends no value, an int an xsd:int."""
        return self.update_options(*((PREFIX + logger, value) for logger, value in values))

    def update_options(self, *values):
        """values: (option key, value) pairs, as update's."""
        client, proxy, this = self.options
        option = client.get_type("{urn:zun}OptionValue")
        changed = []
        for key, value in values:
            if value is None:
                changed.append(option(key=key))
            elif isinstance(value, int):
                changed.append(option(key=key, value=xsd.AnyObject(xsd.Int(), value)))
            else:
                changed.append(option(key=key, value=xsd.AnyObject(xsd.String(), value)))
        try:
            proxy.UpdateLogLevelOptions(_this=this, changedValue=changed)
        except zeep.exceptions.Fault as fault:
            self.last_fault = fault
            return self.fault(fault)
        return "ok"

    @staticmethod
    def fault(fault):
        """(fault type, its text members); the fault's own text (localised) and
        its messages are left out."""
        (detail,) = list(fault.detail)
        return (detail.get(XSI_TYPE).split(":")[-1],
                {c.tag.split("}")[-1]: c.text or "" for c in detail
                 if (c.text or c.tag.endswith("}name")) and c.tag.split("}")[-1] != "msg"})

    @staticmethod
    def fault_messages(fault):
        """[(key, {argument: value}, message)] of the fault's messages."""
        (detail,) = list(fault.detail)
        out = []
        for element in detail:
            if element.tag.split("}")[-1] != "faultMessage":
                continue
            fields = {c.tag.split("}")[-1]: c for c in element}
            arguments = {a.find("{urn:ostra}key").text: a.find("{urn:ostra}value").text
                         for a in element if a.tag.split("}")[-1] == "arg"}
            out.append((fields["key"].text, arguments, fields["message"].text))
        return out

    def level(self, logger):
        (answer,) = self.query(PREFIX + logger)
        return answer[1]

    # ---- tests ---------------------------------------------------------------

    def test_query_table(self):
        rows = [
            (PREFIX + "ZeltaMgmtServer", [(PREFIX + "ZeltaMgmtServer", "verbose")]),
            (PREFIX + "ALL", [(PREFIX + "ALL", "verbose")]),
            (PREFIX + "Default", [(PREFIX + "Default", "verbose")]),
            (PREFIX + "NoSuchLogger", ("InvalidName", {"name": "NoSuchLogger"})),
            ("config.other.ZeltaMgmtServer", ("InvalidName", {"name": "config.other.ZeltaMgmtServer"})),
            (PREFIX, ("InvalidName", {"name": ""})),
            (None, ("InvalidName", {"name": ""})),
        ]
        for name, expected in rows:
            with self.subTest(name=name):
                self.assertEqual(self.query(name), expected)
        self.assertEqual(self.daemon.count(
            "[ZeltaDbgSvc.OptionManager] Failed to get ZELTA log level for NoSuchLogger with EX: "), 1)

    def not_applied(self):
        """[(option, reason)] named by the last fault's messages."""
        return [(arguments["option"], arguments["reason"])
                for key, arguments, _ in self.fault_messages(self.last_fault)
                if key == "com.halvex.zelta.option.invalid"]

    def test_update_applies_the_options_in_order(self):
        self.assertEqual(self.update(("ZeltaSoapSvc", "trivia"), ("IoTracker", "error")), "ok")
        self.assertEqual((self.level("ZeltaSoapSvc"), self.level("IoTracker")), ("trivia", "error"))
        self.daemon.wait_for_log("[ZeltaDbgSvc.OptionManager] Set ZELTA log level for ZeltaSoapSvc to trivia.")

        # (what, options, options not applied with the reason, levels of
        # ZeltaSoapSvc, IoTracker and ALL afterwards)
        rows = [
            ("unknown logger", [("ZeltaSoapSvc", "info"), ("NoSuchLogger", "info"), ("IoTracker", "warning")],
             [(PREFIX + "NoSuchLogger", "Unknown logger 'NoSuchLogger'")], ("info", "warning", "verbose")),
            ("no value ends the update", [("ZeltaSoapSvc", "info"), ("IoTracker", None), ("ALL", "error")],
             [(PREFIX + "IoTracker", "no value"),
              (PREFIX + "ALL", "not handled: the update ended at %sIoTracker" % PREFIX)],
             ("info", "verbose", "verbose")),
            ("not text", [("ZeltaSoapSvc", 5), ("IoTracker", "info")],
             [(PREFIX + "ZeltaSoapSvc", "Expected type 'string', got 'int'")], ("verbose", "info", "verbose")),
            ("unknown level", [("ALL", "info"), ("IoTracker", "loud")],
             [(PREFIX + "IoTracker", "Unknown log level 'loud'")], ("info", "info", "info")),
        ]
        for what, values, not_applied, levels in rows:
            with self.subTest(what):
                self.assertEqual(self.update(("ALL", "verbose")), "ok")
                self.assertEqual(self.update(*values), ("InvalidArgument", {"invalidProperty": "changedValue"}))
                self.assertEqual(self.not_applied(), not_applied)
                self.assertEqual((self.level("ZeltaSoapSvc"), self.level("IoTracker"), self.level("ALL")), levels)
        self.daemon.wait_for_log("[ZeltaDbgSvc.OptionManager] Invalid option value. %sIoTracker has no value;"
                                 " the update ends there" % PREFIX)
        self.daemon.wait_for_log("[ZeltaDbgSvc.OptionManager] Failed to set ZELTA log level for IoTracker with EX:"
                                 " Unknown log level 'loud'")
        self.assertEqual(self.update(("ALL", "verbose")), "ok")
        self.assertEqual((self.level("ZeltaSoapSvc"), self.level("IoTracker")), ("verbose", "verbose"))

    def test_other_option_families_are_skipped_and_a_bad_option_is_named(self):
        self.assertEqual(self.update(("ALL", "verbose")), "ok")
        # options of several families in one call, as an option manager receives them
        self.assertEqual(self.update_options(("config.vpxd.stats.maxQueryMetrics", "64"),
                                             (PREFIX + "IoTracker", "warning"),
                                             ("Config.HostAgent.log.level", 3)), "ok")
        self.assertEqual((self.level("IoTracker"), self.level("ZeltaSoapSvc")), ("warning", "verbose"))

        answer = self.update_options(("config.vpxd.stats.maxQueryMetrics", "64"), (PREFIX + "ZeltaSoapSvc", "error"),
                                     (PREFIX + "IoTracker", "loud"))
        self.assertEqual(answer, ("InvalidArgument", {"invalidProperty": "changedValue"}))
        fault = self.last_fault
        self.assertEqual(fault.message, "Invalid argument.")  # the localised summary replaced the fault's text
        reason = "Unknown log level 'loud'"
        self.assertEqual(self.fault_messages(fault), [
            ("com.halvex.zelta.option.invalid", {"option": PREFIX + "IoTracker", "reason": reason},
             "Invalid option %sIoTracker: %s" % (PREFIX, reason))])
        # the option before the refused one took effect
        self.assertEqual((self.level("IoTracker"), self.level("ZeltaSoapSvc")), ("warning", "error"))
        self.assertEqual(self.update(("ALL", "verbose")), "ok")

    def test_the_registration_line_names_the_typed_reference(self):
        self.assertEqual(self.daemon.count("[ZeltaDbgSvc] Registered 'zun.option.OptionManager:zeltaOptionManager'"), 1)
        self.assertEqual(self.daemon.count("[ZeltaDbgSvc] Registered "), 1)

    def test_debug_system_members(self):
        _, proxy, this = self.debug
        # answered by the Python object
        self.assertTrue(proxy.ZeltaQueryPythonVersion(_this=this).startswith("3."))
        # answered natively: the browser is disabled in the configuration,
        # and starting it through the debug system forces it on
        self.assertEqual(proxy.ZeltaQueryMobStatus(_this=this), "stopped")
        self.assertFalse(os.path.exists(self.mob_pipe))
        for _ in range(2):
            proxy.ZeltaStartMobService(_this=this)
            self.assertEqual(proxy.ZeltaQueryMobStatus(_this=this), "started")
        self.assertTrue(stat.S_ISSOCK(os.lstat(self.mob_pipe).st_mode))
        adds = [c["arguments"]["spec"] for c in self.fake.get("calls")
                if c["method"] == "AddEndpoint" and c["arguments"]["spec"]["serverNamespace"] == "/zelta/mob"]
        self.assertEqual(adds, [{"_type": "ProxyServiceNamedPipeServiceSpec", "serverNamespace": "/zelta/mob",
                                 "accessMode": "httpsWithRedirect", "pipeName": self.mob_pipe}])
        proxy.ZeltaStopMobService(_this=this)
        self.assertEqual(proxy.ZeltaQueryMobStatus(_this=this), "stopped")
        self.assertFalse(os.path.exists(self.mob_pipe))


if __name__ == "__main__":
    unittest.main()
