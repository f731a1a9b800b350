// Result records defined as Python dataclasses when a module initialises.
//
// A record whose behaviour is that of a dataclass (named fields in order,
// positional or keyword construction, defaults with a fresh list or dict per
// record, repr, field-wise equality; frozen records also hash and refuse
// assignment) is built with dataclasses.make_dataclass, so it is exactly a
// dataclass to its callers: dataclasses.fields(), asdict(), replace() and
// pickling by reference all work.
//
//     auto cls = make_record(m, "Curve", {
//         {"t", "np.ndarray"},                         // required
//         {"context", "dict", RecordDefault::Dict},    // a new {} per record
//     }, "One simulated curve.");
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>

namespace pelorand {
namespace nb = nanobind;

enum class RecordDefault { Required, List, Dict, Value };

struct RecordField {
    const char* name;
    const char* annotation;  // shown in the signature only
    RecordDefault kind = RecordDefault::Required;
    nb::object value = nb::none();  // the default for RecordDefault::Value
};

struct RecordOptions {
    bool frozen = false;
    bool to_dict = false;  // a to_dict() method: the fields in order, values as stored
};

// Creates the dataclass, sets its module to m's name and stores it as m.<name>.
// members: further class attributes (methods made with compiled_method of
// common/protocol.hpp, a __post_init__ check...).
inline nb::object make_record(nb::module_& m, const char* name, std::initializer_list<RecordField> fields,
                              const char* doc, RecordOptions options = {}, nb::dict members = nb::dict()) {
    nb::module_ dataclasses = nb::module_::import_("dataclasses");
    nb::object field = dataclasses.attr("field");
    nb::list field_list;
    for (const RecordField& f : fields) {
        nb::str annotation(f.annotation);
        switch (f.kind) {
            case RecordDefault::Required:
                field_list.append(nb::make_tuple(f.name, annotation));
                break;
            case RecordDefault::List:
                field_list.append(nb::make_tuple(f.name, annotation,
                                                field(nb::arg("default_factory") = nb::module_::import_("builtins").attr("list"))));
                break;
            case RecordDefault::Dict:
                field_list.append(nb::make_tuple(f.name, annotation,
                                                field(nb::arg("default_factory") = nb::module_::import_("builtins").attr("dict"))));
                break;
            case RecordDefault::Value:
                field_list.append(nb::make_tuple(f.name, annotation, field(nb::arg("default") = f.value)));
                break;
        }
    }
    nb::dict namespace_;
    namespace_["__doc__"] = nb::str(doc);
    if (PyDict_Update(namespace_.ptr(), members.ptr()) < 0) throw nb::python_error();
    if (options.to_dict) {
        // asdict keeps the field order; the values here are numbers, None and
        // strings, which it returns as stored.
        namespace_["to_dict"] =
            nb::module_::import_("functools").attr("partialmethod")(dataclasses.attr("asdict"));
    }
    nb::object cls = dataclasses.attr("make_dataclass")(name, field_list, nb::arg("namespace") = namespace_,
                                                        nb::arg("frozen") = options.frozen, nb::arg("eq") = true);
    cls.attr("__module__") = m.attr("__name__");
    cls.attr("__qualname__") = nb::str(name);
    m.attr(name) = cls;
    return cls;
}

}  // namespace pelorand
