// pelorand.suites.thermal.building_hvac.compliance: a building design judged
// against GB 50189-2015, ASHRAE 90.1-2022 and the EU ErP heating rules.
//
// Every limit comes from the outside standards tables (load_standard, looked
// up in the module namespace at each call) when it is needed; nothing is
// cached. Methods are reached through `self`, so patches and subclasses see
// the calls a plain Python module would make.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>

#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;

namespace {

constexpr const char* kModuleName = "pelorand.suites.thermal.building_hvac.compliance";
constexpr const char* kSeasonalModule = "pelorand.core.seasonal_performance";

// Instances keep their state in their __dict__ (_input, _energy, zones and
// the design's worst envelope values).
struct BuildingCompliance {};

ModuleNamespace g_module;

nb::object mod(const char* name) { return g_module.get(name); }

// ------------------------------------------------------------ standard names

bool contains(nb::handle container, nb::handle value) {
    const int r = PySequence_Contains(container.ptr(), value.ptr());
    if (r < 0) throw nb::python_error();
    return r != 0;
}

nb::object canonical(nb::handle name) {
    nb::object supported = mod("SUPPORTED_STANDARDS");
    nb::dict by_version;
    for (nb::handle key : supported) by_version[item(supported, key)] = key;
    if (contains(supported, name)) return nb::borrow(name);
    if (contains(by_version, name)) return item(by_version, name);
    std::string listed;
    for (auto [versioned, key] : by_version) {
        (void)key;
        if (!listed.empty()) listed += ", ";
        listed += py_str(versioned);
    }
    PyErr_SetString(mod("ComplianceError").ptr(), ("unknown standard '" + py_str(name) + "'; supported: " + listed).c_str());
    throw nb::python_error();
}

// ------------------------------------------------------------ construction

// max(values) of Python objects in order: the first, replaced by each later
// one that compares greater. None when there are none (the design lacks the
// element; only a check that needs it fails).
nb::object largest(nb::handle elements, const char* attribute, bool call) {
    nb::object best = nb::none();
    bool first = true;
    for (nb::handle element : elements) {
        nb::object value = attr_of(element, attribute);
        if (call) value = value();
        if (first || py_compare(value, best, Py_GT)) best = value;
        first = false;
    }
    return best;
}

void init(nb::handle self, nb::handle design_input, nb::handle loads, nb::handle energy) {
    (void)loads;  // part of the interface; no check reads it
    set_attr(self, "_input", design_input);
    set_attr(self, "_energy", energy);
    nb::object table = mod("load_standard")("climate_zones");
    nb::object cities = item(attr_of(table, "data"), "cities");
    nb::object entry = attr_of(cities, "get")(attr_of(design_input, "city"), nb::dict());
    set_attr(self, "_gb_zone", nb::str(attr_of(entry, "get")("gb_zone", "cold")));
    set_attr(self, "_ashrae_zone", nb::str(attr_of(entry, "get")("ashrae_zone", "4A")));
    nb::object walls = attr_of(design_input, "walls");
    nb::object windows = attr_of(design_input, "windows");
    set_attr(self, "_wall_u", largest(walls, "u_value", true));
    set_attr(self, "_window_u", largest(windows, "u_value", false));
    set_attr(self, "_shgc", largest(windows, "shgc", false));
    set_attr(self, "_roof_u", attr_of(attr_of(design_input, "roof"), "u_value")());
    set_attr(self, "_eui", nb::float_(py_float(item(energy, "eui_kwh_m2"))));
}

// ------------------------------------------------------------------ checks

// Where a table's values come from, as reported with every verdict.
nb::dict table_meta(nb::handle table) {
    nb::dict meta;
    meta["version"] = attr_of(table, "version");
    meta["source"] = attr_of(table, "source");
    meta["reference"] = attr_of(table, "reference");
    return meta;
}

nb::tuple limits(nb::handle self, nb::handle table_name, nb::handle zone) {
    (void)self;
    nb::object table = mod("load_standard")(table_name);
    nb::object zone_limits = item(item(attr_of(table, "data"), "zones"), zone);
    return nb::make_tuple(zone_limits, table_meta(table));
}

// value <= float(limits[key]) with Python's comparison. The largest wall or
// window value is None when the design has no walls or windows: only a check
// that needs it fails, and it says why.
bool within(nb::handle self, const char* attribute, nb::handle zone_limits, const char* key) {
    nb::object value = attr_of(self, attribute);
    nb::object limit = nb::float_(py_float(item(zone_limits, key)));
    return py_compare(value, limit, Py_LE);
}

bool within_if_present(nb::handle self, const char* attribute, nb::handle zone_limits, const char* key,
                       const char* standard, const char* verdict, const char* element) {
    if (attr_of(self, attribute).is_none()) {
        raise_value_error(std::string(standard) + " check '" + verdict + "' needs the design's " + element +
                          ", but the design has no " + element);
    }
    return within(self, attribute, zone_limits, key);
}

nb::tuple envelope_checks(nb::handle self, const char* table_name, const char* zone_attribute, const char* standard) {
    auto [zone_limits, meta] = unpack_pair(attr_of(self, "_limits")(table_name, attr_of(self, zone_attribute)));
    nb::dict verdicts;
    verdicts["wall_u_ok"] = within_if_present(self, "_wall_u", zone_limits, "wall_u_max", standard, "wall_u_ok", "walls");
    verdicts["roof_u_ok"] = within(self, "_roof_u", zone_limits, "roof_u_max");
    verdicts["window_u_ok"] =
        within_if_present(self, "_window_u", zone_limits, "window_u_max", standard, "window_u_ok", "windows");
    verdicts["window_shgc_ok"] =
        within_if_present(self, "_shgc", zone_limits, "window_shgc_max", standard, "window_shgc_ok", "windows");
    verdicts["eui_ok"] = within(self, "_eui", zone_limits, "eui_max_kwh_m2");
    return nb::make_tuple(verdicts, meta);
}

nb::tuple gb50189(nb::handle self) { return envelope_checks(self, "gb50189_limits", "_gb_zone", "gb50189"); }

nb::tuple ashrae901(nb::handle self) { return envelope_checks(self, "ashrae901_limits", "_ashrae_zone", "ashrae_901"); }

nb::tuple eu_erp(nb::handle self) {
    nb::object table = mod("load_standard")("eu_erp");
    nb::object entry = attr_of(table, "data");
    nb::object raw = attr_of(attr_of(self, "_energy"), "get")("scop_heating");
    nb::object scop = nb::float_(py_truth(raw) ? py_float(raw) : 0.0);
    nb::object label = attr_of(self, "_eu_label")(scop);
    nb::dict verdicts;
    verdicts["scop_ok"] = py_compare(scop, nb::float_(py_float(item(entry, "scop_min"))), Py_GE);
    verdicts["label_ok"] = attr_of(self, "_label_at_least")(label, nb::str(item(entry, "min_energy_label")));
    nb::object eui = attr_of(self, "_eui");
    nb::object eui_max = nb::float_(py_float(item(entry, "annual_eui_max_kwh_m2")));
    verdicts["eui_ok"] = py_compare(eui, eui_max, Py_LE);
    nb::dict meta = table_meta(table);
    meta["scop_heating"] = scop;
    meta["energy_label"] = label;
    return nb::make_tuple(verdicts, meta);
}

// Imported at each call: the seasonal-performance module is only needed once
// an EU check runs.
nb::object eu_label(nb::handle scop) {
    nb::object seasonal = import_from(import_now(kSeasonalModule), "SeasonalPerformance");
    return attr_of(seasonal, "eu_energy_label")(scop);
}

bool label_at_least(nb::handle label, nb::handle threshold) {
    nb::object scale = mod("_EU_LABELS");
    for (nb::handle value : {label, threshold}) {
        const int on_scale = PySequence_Contains(scale.ptr(), value.ptr());
        if (on_scale < 0) throw nb::python_error();
        if (!on_scale) return false;
    }
    nb::object index = attr_of(scale, "index");
    nb::object label_position = index(label);
    nb::object threshold_position = index(threshold);
    return py_compare(label_position, threshold_position, Py_LE);
}

// ------------------------------------------------------------------- run

nb::dict run(nb::handle self, nb::handle standards) {
    nb::object requested = nb::steal(PySequence_List(
        (py_truth(standards) ? nb::borrow(standards) : attr_of(attr_of(self, "_input"), "standards")).ptr()));
    if (!requested.is_valid()) throw nb::python_error();
    // Every name is resolved before any standard is evaluated: one unknown
    // name fails the whole call.
    nb::list keys;
    for (nb::handle name : requested) keys.append(mod("_canonical")(name));

    nb::dict compliance, compliance_meta;
    for (nb::handle key : keys) {
        const char* method = py_equals(key, "gb50189")      ? "_gb50189"
                             : py_equals(key, "ashrae_901") ? "_ashrae901"
                             : py_equals(key, "eu_erp")     ? "_eu_erp"
                                                            : nullptr;
        if (!method) continue;
        auto [verdicts, meta] = unpack_pair(attr_of(self, method)());
        compliance[key] = verdicts;
        compliance_meta[key] = meta;
    }
    nb::dict out;
    out["compliance"] = compliance;
    out["compliance_meta"] = compliance_meta;
    return out;
}

nb::object run_compliance(nb::handle design_input, nb::handle loads, nb::handle energy, nb::handle standards) {
    return attr_of(mod("BuildingCompliance")(design_input, loads, energy), "run")(standards);
}

}  // namespace

PELORAND_MODULE(compliance, m) {
    install_error_translator();
    g_module.bind(m);

    import_into(m, "typing", {"Any"});
    import_into(m, "pelorand.config.standards", {"load_standard"});
    import_into(m, "pelorand.suites.thermal.building_hvac.models", {"BuildingHVACInput"});
    set_all(m, {"BuildingCompliance", "run_compliance", "SUPPORTED_STANDARDS"});
    nb::dict supported;
    supported["gb50189"] = "gb50189-2015";
    supported["ashrae_901"] = "ashrae90.1-2022";
    supported["eu_erp"] = "eu-erp-en14825";
    m.attr("SUPPORTED_STANDARDS") = supported;

    const std::string error_name = std::string(kModuleName) + ".ComplianceError";
    nb::object error = nb::steal(PyErr_NewExceptionWithDoc(
        error_name.c_str(), "A standard name that is neither a supported short key nor a versioned identifier.",
        PyExc_ValueError, nullptr));
    if (!error.is_valid()) throw nb::python_error();
    m.attr("ComplianceError") = error;

    // The EU energy-label scale, best first.
    nb::list labels;
    for (const char* label : {"A+++", "A++", "A+", "A", "B", "C", "D", "E", "F", "G"}) labels.append(label);
    m.attr("_EU_LABELS") = labels;

    m.def("_canonical", &canonical, "name"_a.none(), "The short key of a standard name (short key or versioned identifier).");

    auto cls = bind_class<BuildingCompliance>(m, "BuildingCompliance", nb::dynamic_attr(), nb::is_weak_referenceable(),
                                              "A building design judged against GB 50189, ASHRAE 90.1 and EU ErP.");
    cls.def("__init__", &init, "design_input"_a.none(), "loads"_a.none(), "energy"_a.none());
    instance_state(cls);
    cls.def("run", &run, "standards"_a.none() = nb::none(),
            "Verdicts and table metadata per requested standard (default: the input's own standards).");
    cls.def("_limits", &limits, "table_name"_a.none(), "zone"_a.none());
    cls.def("_gb50189", &gb50189);
    cls.def("_ashrae901", &ashrae901);
    cls.def("_eu_erp", &eu_erp);
    cls.def_static("_eu_label", &eu_label, "scop"_a.none());
    cls.def_static("_label_at_least", &label_at_least, "label"_a.none(), "threshold"_a.none());

    m.def("run_compliance", &run_compliance, "design_input"_a.none(), "loads"_a.none(), "energy"_a.none(),
          "standards"_a.none() = nb::none(), "BuildingCompliance(design_input, loads, energy).run(standards).");
}
