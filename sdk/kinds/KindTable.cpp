/*
 * Builds one list of every kind's descriptor, in the order allKinds() gives, and answers lookups
 * over it: by kind, by a record's kind, by form, a form's position among all forms, and address
 * splitting. A lookup that matches nothing falls back to the first descriptor or its first form.
 */
#include "sdk/kinds/KindTable.h"

#include "sdk/kinds/Kinds.h"

namespace kry {

const std::vector<const KindDescriptor*>& kindTable() {
    // Filled once, on the first call, by this lambda; every later call returns the same list.
    static const std::vector<const KindDescriptor*> table = [] {
        std::vector<const KindDescriptor*> out;
        for (const Kind* k : allKinds()) out.push_back(&k->descriptor);
        return out;
    }();
    return table;
}

const KindDescriptor& descriptorOf(DeviceKind kind) {
    for (const KindDescriptor* d : kindTable())
        if (d->kind == kind) return *d;
    return *kindTable().front(); // every kind is listed; a record of no known kind reads as a recorder
}

const KindDescriptor& descriptorOf(const DeviceInfo& record) { return descriptorOf(record.deviceKind()); }

const KindDescriptor& descriptorOfForm(DeviceForm form) {
    for (const KindDescriptor* d : kindTable())
        for (const KindForm& f : d->forms)
            if (f.form == form) return *d;
    // A form that no kind lists reads as the first kind's, as in descriptorOf.
    return *kindTable().front();
}

std::vector<KindForm> allForms() {
    std::vector<KindForm> out;
    for (const KindDescriptor* d : kindTable()) out.insert(out.end(), d->forms.begin(), d->forms.end());
    return out;
}

int formIndex(DeviceForm form) {
    // Counts forms across kinds in table order, so the index matches allForms(): with two forms in
    // the first kind, the second kind's first form is 2.
    int i = 0;
    for (const KindDescriptor* d : kindTable())
        for (const KindForm& f : d->forms) {
            if (f.form == form) return i;
            ++i;
        }
    return -1;
}

const KindForm& kindForm(DeviceForm form) {
    for (const KindDescriptor* d : kindTable())
        for (const KindForm& f : d->forms)
            if (f.form == form) return f;
    return kindTable().front()->forms.front();
}

StreamAddressParts splitAnyAddress(const std::string& typed) {
    for (const KindDescriptor* d : kindTable())
        if (d->splitAddress)
            if (StreamAddressParts parts = d->splitAddress(typed); parts.valid) return parts;
    return {};
}

} // namespace kry
