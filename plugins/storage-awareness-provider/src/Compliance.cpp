/*
 * Runs the compliance query. The container named by the caller, or every listed container when
 * none is named, has its subjects grouped into shared tables; then its objects are asked of its
 * hosts in turn. Each host is asked only about what the previous host left pending. A host that
 * rejects the request as invalid hands the whole container to the cluster's object system, and
 * objects still pending after the last host are reported as unanswered. Results collect in one
 * array that reaches the caller only after every container was asked.
 */
#include "ComplianceQuery.h"

#include "ContainerRegistry.h"
#include "Ovrel/Faults.h"
#include "PolicyLog.h"
#include "PolicyManager.h"
#include "PolicyTypes.h"
#include "PythonObjects.h"

namespace ZeltaJolmer {

using Kelvo::Ref;

namespace {

[[noreturn]] void ThrowInvalidArgument(const std::string& argument, const std::string& text) {
   Ref<Ovrel::Fault::InvalidArgument> fault(new Ovrel::Fault::InvalidArgument(argument));
   fault->msg = text;
   fault->Throw();
}

class ComplianceQuery {
public:
   // Holds references to the caller's peers and result, so the object must not outlive either; the
   // tables it fills are its own.
   ComplianceQuery(const CompliancePeers& peers, Ref<ComplianceResultArray>& result) : _peers(peers), _result(result) {}

   void Group(const std::string& containerId, ComplianceSubjectArray* subjects) {
      GroupComplianceSubjects(
         containerId, subjects, _tables,
         [this](const std::string& container, const std::vector<std::string>& shareIds, FileShareObjectUuids& map) {
            // An empty file-service function selects the overload that takes none.
            if (_peers.fileServiceOf)
               QueryFileShareObjectUuids(container, shareIds, map, _peers.fileServiceOf);
            else
               QueryFileShareObjectUuids(container, shareIds, map);
         });
   }

   void AskEveryContainer() {
      for (const std::string& containerId : _tables.containers) AskContainer(containerId);
   }

private:
   Ref<Zun::Host::ZeltaSystemEx> SystemOf(Ovrel::MoRef* host) const {
      if (_peers.systemOf) return _peers.systemOf(host);
      return CreateHostObjectStub<Zun::Host::ZeltaSystemEx>(host, kHostZeltaSystemId);
   }

   void AskContainer(const std::string& containerId) {
      // Cannot throw here: a container enters _tables.containers only together with its objectsOf
      // entry.
      const std::vector<std::string>& objects = _tables.objectsOf.at(containerId);
      Ref<Ovrel::DataArray<Ovrel::MoRef>> hosts;
      GetContainerHosts(containerId, hosts);
      // A container without hosts is logged and gets no results at all, not even unanswered ones.
      if (!hosts || hosts->GetCollectionLength() == 0) {
         PolicyLog(Kelvo::Service::kLogError, "No hosts mounted %1", containerId);
         return;
      }
      Ref<HostQueryGroups> pending = BuildComplianceQuerySpecs(objects, _tables);
      // pending shrinks to what each host could not answer, such as objects a host reports
      // inaccessible; the loop ends early once nothing is pending.
      for (size_t i = 0; i < hosts->GetCollectionLength() && pending->GetCollectionLength() > 0; ++i) {
         Ovrel::MoRef* host = hosts->Get(i);
         Ref<Zun::Host::ZeltaSystemEx> system = SystemOf(host);
         Ref<HostComplianceAnswer> answer;
         bool rejected = false;
         try {
            system->QueryObjectCompliance(pending.get(), answer);
         } catch (const Ovrel::Fault::InvalidRequest::Exception&) {
            rejected = true;
         } catch (const Kelvo::Exception& e) {
            PolicyLog(Kelvo::Service::kLogError, "Failed to get object compliance detail from %1 with error %2",
                      host->GetId(), e);
            // Any other failure leaves pending unchanged, so the next host is asked the same
            // specs.
            continue;
         }
         // The cluster is asked about all of the container's objects, not only those still
         // pending, and the host loop ends here.
         if (rejected) return AskCluster(containerId, objects);
         pending = ProcessHostComplianceAnswer(containerId, answer.get(), _tables, _result);
      }
      if (pending->GetCollectionLength() > 0) ReportUnansweredObjects(containerId, pending.get(), _tables, _result);
   }

   void AskCluster(const std::string& containerId, const std::vector<std::string>& objects) {
      Ref<Zun::Cluster::ZeltaObjectSystem> system;
      LookupPythonManagedObject(kClusterObjectSystemId, system);
      Ref<ObjectQuerySpecs> specs = BuildObjectQuerySpecs(objects, _tables);
      Ref<Ovrel::MoRef> cluster;
      GetContainerCluster(containerId, cluster);
      // Raised only on the cluster path, after hosts were already asked.
      if (!cluster) ThrowInvalidArgument("containerId", "ZELTA cluster could not be found for " + containerId);
      Ref<ObjectInformation> entries;
      system->QueryZeltaObjectInformation(cluster.get(), specs.get(), entries);
      ProcessClusterObjectInformation(containerId, entries.get(), _tables, _result);
   }

   const CompliancePeers& _peers;
   Ref<ComplianceResultArray>& _result;
   ComplianceTables _tables;
};

}  // namespace

void QueryCompliance(ComplianceSubjectArray* subjects, Pelun::Data::Policy::ContainerId* containerId,
                     Ref<ComplianceResultArray>& result, const CompliancePeers& peers) {
   // A missing container id is accepted only when no subject id is a non-share id; a null or empty
   // subject array counts as all shares.
   if (!containerId && !AllSubjectsAreFileShares(subjects))
      ThrowInvalidArgument("containerId", "containerId has no value");
   std::vector<std::string> containers;
   if (containerId) {
      auto* named = dynamic_cast<Pelun::Data::Policy::PelunContainerId*>(containerId);
      // An id of another kind is an argument fault, raised before any host is asked.
      if (!named) Ovrel::Fault::ThrowInvalidArgument("containerId");
      containers.push_back(named->id);
   } else {
      ListContainerIds(containers);
   }
   // Kept apart from result so that a throw leaves the caller's result untouched, and a call with
   // no containers leaves it without value.
   Ref<ComplianceResultArray> answered;
   ComplianceQuery query(peers, answered);
   for (const std::string& id : containers) query.Group(id, subjects);
   query.AskEveryContainer();
   result = answered;
}

void PolicyManager::QueryComplianceResult(ComplianceSubjectArray* complianceSubject,
                                          Pelun::Data::Policy::ContainerId* containerId, const Kelvo::Optional<bool>&,
                                          Ref<ComplianceResultArray>& result) {
   // The optional flag is not used, and the default peers are taken.
   QueryCompliance(complianceSubject, containerId, result);
}

}  // namespace ZeltaJolmer
