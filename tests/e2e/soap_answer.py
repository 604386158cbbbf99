"""A SOAP answer as the end-to-end tests read it: its status, body, return
value and fault type."""
import xml.etree.ElementTree as ET

ENV_NS = "http://schemas.xmlsoap.org/soap/envelope/"
XSI_TYPE = "{http://www.w3.org/2001/XMLSchema-instance}type"


class SoapAnswer:
    def __init__(self, status, raw):
        self.status = status
        self.root = ET.fromstring(raw)
        self.body = self.root.find("{%s}Body" % ENV_NS)[0]

    @property
    def returnval(self):
        for child in self.body:
            if child.tag.endswith("}returnval") or child.tag == "returnval":
                return child
        return None

    @property
    def fault_string(self):
        """The fault's text ("" when the answer is no fault)."""
        return self.body.findtext("faultstring") or ""

    @property
    def fault_type(self):
        detail = self.body.find("detail")
        return detail[0].get(XSI_TYPE) if detail is not None and len(detail) else None
