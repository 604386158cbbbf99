// The steps of a compliance query that need no host: the call's working
// tables, grouping the subjects per container, the query groups of the
// hosts and the query specs of the cluster, and turning answers into
// results.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ComplianceMerge.h"
#include "FileShares.h"
#include "Pelun/Types.h"
#include "Zun/Types.h"

namespace ZeltaJolmer {

using ComplianceSubjectArray = Ovrel::DataArray<Pelun::Data::Policy::Compliance::ComplianceSubject>;
using ComplianceSubjectRef = Kelvo::Ref<Pelun::Data::Policy::Compliance::ComplianceSubject>;
using HostQueryGroups = Ovrel::DataArray<Zun::Zelta::Host::ZeltaComplianceQuerySpec>;
using HostComplianceAnswer = Ovrel::DataArray<Zun::Zelta::Host::ComplianceResult>;
using ObjectQuerySpecs = Ovrel::DataArray<Zun::Cluster::ZeltaObjectQuerySpec>;
using ObjectInformation = Ovrel::DataArray<Zun::Cluster::ZeltaObjectInformation>;

// The working tables of one call, shared by all its containers.
struct ComplianceTables {
   // The subject that named each object uuid or file-share id (the last one).
   std::unordered_map<std::string, ComplianceSubjectRef> subjectOf;
   // Object uuids of each container in the order added (duplicates possible),
   // and the containers in the order they got their first object.
   std::unordered_map<std::string, std::vector<std::string>> objectsOf;
   std::vector<std::string> containers;
   FileShareBacking backing;
};

// The id of a subject id; Kelvo::TypeMismatchException when it is not a
// storage-object id.
const std::string& SubjectIdText(Fendro::Storage::Replication::DeviceId* id);
bool IsFileShareId(const std::string& id);

// True when there are no subjects or every id of every subject names a
// file share.
bool AllSubjectsAreFileShares(ComplianceSubjectArray* subjects);

// Asks for the backing objects of the named file shares of a container.
using FileShareUuidsQuery = std::function<void(const std::string& containerId, const std::vector<std::string>& shareIds,
                                               FileShareObjectUuids& map)>;

// Enters the subjects' objects into the container's objects, and the
// backing objects of the subjects' file shares that the container holds
// (each under its share's subject).
void GroupComplianceSubjects(const std::string& containerId, ComplianceSubjectArray* subjects, ComplianceTables& tables,
                             const FileShareUuidsQuery& queryShares);

// The host query groups of the objects: one per (profile, generation) of
// their subjects, profile and generation set as the subject has them. Each
// object once; the cost is linear in the objects.
Kelvo::Ref<HostQueryGroups> BuildComplianceQuerySpecs(const std::vector<std::string>& objects,
                                                      const ComplianceTables& tables);

// Adds a host's answer to result (merged per file share) and answers the
// groups of the objects to ask the next host (health state 2), empty when
// there are none.
Kelvo::Ref<HostQueryGroups> ProcessHostComplianceAnswer(const std::string& containerId, HostComplianceAnswer* answer,
                                                        ComplianceTables& tables,
                                                        Kelvo::Ref<ComplianceResultArray>& result);

// Every object of the groups no host answered: "nonCompliant",
// "inaccessible", not healthy, stamped now.
void ReportUnansweredObjects(const std::string& containerId, HostQueryGroups* pending, ComplianceTables& tables,
                             Kelvo::Ref<ComplianceResultArray>& result);

// The cluster query specs of the objects, each object once.
Kelvo::Ref<ObjectQuerySpecs> BuildObjectQuerySpecs(const std::vector<std::string>& objects,
                                                   const ComplianceTables& tables);

// Adds the cluster's object information to result (merged per file share).
void ProcessClusterObjectInformation(const std::string& containerId, ObjectInformation* entries,
                                     ComplianceTables& tables, Kelvo::Ref<ComplianceResultArray>& result);

// The 32-bit number of a decimal text (a leading minus allowed); false
// when the whole text is not one.
bool ParseGenerationText(const std::string& text, int32_t& value);

}  // namespace ZeltaJolmer
