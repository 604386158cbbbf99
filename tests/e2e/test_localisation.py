"""Localisation end to end: the real daemon with localisation enabled for
sessions without a locale, the generated fault catalog and a catalog of the
test that overrides one text; a standard SOAP client (zeep) reads the fault
text the filter put in."""
import os
import unittest

import zeep.exceptions

import daemon
import test_soap_endpoints as soap
from test_soap_endpoints import PROGRAM, SERVICE_ID, WSDL_DIR

LOCALE_DIR = daemon.LOCALE_DIR


class Localisation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = daemon.ManagedDaemon("zelta-l10n-e2e-")
        work = cls.env.work
        cert, key = daemon.make_certificate(work)
        os.makedirs(os.path.join(work, "catalogs", "en"))
        with open(os.path.join(work, "catalogs", "en", "e2e.catalog"), "w", encoding="utf-8") as f:
            f.write("# later directories win\nfault.InvalidArgument.summary = Invalid value for {invalidProperty}.\n")
        cls.fake = cls.env.fake
        cls.sdk_port = daemon.free_port()
        cls.daemon = cls.env.start("""
  <ZeltaMgmtServer>%s</ZeltaMgmtServer>
  <plugins><ZeltaSoapSvc><wsdlRoot>%s</wsdlRoot><sdkPort>%d</sdkPort></ZeltaSoapSvc></plugins>
  <I18n>
    <enabled>true</enabled>
    <enableI18nOnSystemSession>true</enableI18nOnSystemSession>
    <locale><path>%s</path><path>%s</path></locale>
  </I18n>""" % (daemon.ssl_config(cert, key), WSDL_DIR, cls.sdk_port, LOCALE_DIR, os.path.join(work, "catalogs")),
            PROGRAM, ["--service-id", SERVICE_ID],
            ready=[("Registered managed object: 'zelta.Service:%s'" % SERVICE_ID, "register the service object")])
        cls.wsdl = "http://127.0.0.1:%d/zelta/sdk/zelta/zelta.wsdl" % cls.sdk_port

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def test_fault_text_comes_from_the_catalog_with_its_properties_put_in(self):
        service, this = soap.SoapEndpoints.client(self, "http://127.0.0.1:%d/zelta/sdk" % self.sdk_port)
        self.assertEqual(service.Echo(_this=this, text="hello"), "hello")
        with self.assertRaises(zeep.exceptions.Fault) as raised:
            service.Echo(_this=this, text="")
        self.assertEqual(raised.exception.message, "Invalid value for text.")
        (fault,) = list(raised.exception.detail)
        self.assertEqual({c.tag: c.text for c in fault},
                         {"{urn:ostra}msg": "Invalid value for text.", "{urn:ostra}invalidProperty": "text"})

    def test_filter_is_on_and_every_catalog_was_read(self):
        self.assertEqual(self.daemon.count("[I18n] Enabled I18n filter."), 1)
        self.assertEqual(self.daemon.count("[I18n] Enable localization for system session: true"), 1)
        self.assertEqual(self.daemon.count("Message catalog problem"), 0)
        with open(os.path.join(LOCALE_DIR, "en", "faults.catalog"), encoding="utf-8") as f:
            self.assertIn("fault.InvalidArgument.summary = Invalid argument.\n", f.read())


if __name__ == "__main__":
    unittest.main()
