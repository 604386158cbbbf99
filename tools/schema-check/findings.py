"""What a check compared and what differed, and the report every check prints."""


class Findings:
    def __init__(self):
        self.compared, self.mismatches, self.deviations = {}, [], []

    def count(self, what, n=1):
        self.compared[what] = self.compared.get(what, 0) + n

    def same(self, what, where, ref, schema):
        self.count(what)
        if ref != schema:
            self.mismatches.append(f"{where}: {what}: documents {ref!r}, schema {schema!r}")
            return False
        return True

    def report(self, problems=()):
        """Prints the counts, the documents' own disagreements, the deliberate
        departures and every mismatch; answers the exit status."""
        print("Compared:")
        for what, n in self.compared.items():
            print(f"  {n:5d}  {what}")
        for p in problems:
            print("Documents disagree:", p)
        for d in self.deviations:
            print("Deliberate:", d)
        for m in self.mismatches:
            print("MISMATCH", m)
        print(f"{len(self.mismatches)} mismatches")
        return 1 if self.mismatches else 0
