// pelorand.core.hvac_system: efficiency of a building's HVAC plant at part
// load and off-design outdoor temperature (see the module docstring).
//
// The numerics are common/building/hvac_plant.hpp, which the compiled callers share:
// a caller holding this module's own model (see _native_operations) runs
// them directly. Instances keep their parameters as plain attributes in
// their __dict__, read at each call as a Python object's would be; the
// methods reach each other through `self`, so subclasses that replace one
// are honoured.
#include <nanobind/nanobind.h>

#include <cmath>
#include <optional>
#include <string>

#include "common/finite.hpp"
#include "common/building/hvac_plant.hpp"
#include "common/module.hpp"
#include "common/protocol.hpp"
#include "common/module_setup.hpp"
#include "common/pyhelpers.hpp"
#include "common/pynumber.hpp"
#include "common/pyobjects.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;
namespace pl = pelorand::plant;

namespace {

// Binds a Python class whose methods check their arguments, read the model's parameters and the
// module constants afresh, and pass them to the plant formulas. Plain float parameters take a C++
// path and other objects go through Python arithmetic, with Value carrying either kind of result
// between steps. system_efficiency combines the rated COP with the two factors, calling a factor
// through Python only when its method has been replaced. Module setup has to bind g_module first,
// since the constructor and methods find the constants through it, and it registers the finished
// methods last.
constexpr const char* kModuleDoc = R"doc(Efficiency of a building's HVAC plant at part load and off-design outdoor temperature.

``HVACSystemModel(system_type, rated_cop, ...)`` gives the coefficient of
performance (thermal energy delivered per unit of electricity) of the plant
serving a building, both for cooling and for heating: the plant is taken to
be electrically driven (chiller / heat pump), so one rated COP describes it.

Efficiency at an operating point, ``system_efficiency(fraction, t_out)``::

    COP = rated_cop x temperature factor(t_out) x part-load factor(fraction)

* Operating mode: heating below ``CHANGEOVER_C`` (18 degC outdoor), cooling
  at or above it.  The mode only selects the rating point and the Carnot
  form below.
* Temperature factor: the machine is taken to reach a constant fraction of
  the Carnot COP between its evaporating and condensing temperatures, so the
  factor is the ratio of the Carnot COP at the operating point to the Carnot
  COP at the rating point.  Rating points are the standard rating conditions
  of EN 14511-2 / GB/T 18430.1: 35 degC outdoor air in cooling, 7 degC in
  heating.  Refrigerant temperatures use typical approach temperatures:
  cooling evaporates at 2 degC (7 degC chilled water, 5 K approach) and
  condenses 10 K above the outdoor air; heating condenses at 50 degC (45 degC
  supply water, 5 K approach) and evaporates 8 K below the outdoor air.  The
  lift is never taken below ``MIN_LIFT_K``: a compressor gains little once
  its pressure ratio is small, and the factor stays finite.
  ``temp_correction_k`` shifts the source/sink temperature the machine sees
  (e.g. a sheltered or pre-treated air intake); 0 means outdoor air.
* Part-load factor: ``1 - Cd x (1 - r)`` with the cycling degradation
  coefficient ``Cd`` (EN 14825 default 0.25, the value for air-to-air units
  whose ``Cd`` is not measured; the standard's form for water-based units,
  ``r / (Cc r + 1 - Cc)`` with default ``Cc`` = 0.9, loses a similar share:
  9 % at half load against 12.5 % here).  Fixed-capacity plant cycles at
  every part load (r = load fraction); variable-capacity plant modulates
  down to its minimum capacity ratio without cycling loss and cycles below
  it (r = fraction / minimum).
  A fraction above 1 is an overload hour: the plant runs at full capacity
  (factor 1).

Electrical part-load factor, ``part_load_factor(plr)``: the share of its
full-load power that an on/off unit draws at part-load ratio ``plr``, from
the same cycling loss, ``plr / (1 - Cd x (1 - plr))`` (EN 14825): a unit
that covers a load plr at full-load COP x (1 - Cd (1 - plr)).  Part-load
COP = plr x full-load COP / part_load_factor(plr).

Supported system types (``SYSTEM_TYPES``):

=============  ===========================================================  ==================
type           plant                                                        capacity control
=============  ===========================================================  ==================
"vav"          variable-air-volume air handlers on a chiller / heat pump    variable, min 0.3
"cav"          constant-air-volume air handlers, staged plant               fixed (cycling)
"doas"         dedicated outdoor air with terminal units                    variable, min 0.3
"fcu"          fan-coil units on a chiller / heat pump                      variable, min 0.3
"vrf"          variable-refrigerant-flow (inverter) split system            variable, min 0.2
"split"        single-speed split air conditioners / heat pumps             fixed (cycling)
"heat_pump"    air-to-water heat pump                                       fixed (cycling)
=============  ===========================================================  ==================
)doc";

// Holds no C++ data: the constructor writes every parameter into the instance dictionary, so a new
// parameter needs a set_attr there, not a field here.
struct HVACSystemModel {};

ModuleNamespace g_module;

// Callers look constants up when they run instead of keeping a copy, so the result may be whatever
// object was last assigned to that module attribute, not necessarily a float.
nb::object mod(const char* name) { return g_module.get(name); }

// Tells whether a looked-up method is still this module's own, in which case system_efficiency can
// run the C++ body directly and skip the Python call.
bool is_own(nb::handle fn, const char* name) { return is_own_operation(g_module, fn, name); }

// Keys come out in the mapping's order, with a separator only once something has been written: the
// table below gives "vav, cav, doas, fcu, vrf, split, heat_pump".
std::string joined_keys(nb::handle mapping) {
    std::string out;
    for (nb::handle key : mapping) out += (out.empty() ? "" : ", ") + py_str(key);
    return out;
}

void init(nb::handle self, nb::handle system_type, nb::handle rated_cop, nb::handle temp_correction_k,
          nb::handle cycling_loss_coefficient) {
    nb::object types = mod("SYSTEM_TYPES");
    // Only a str is looked up in the table. An unhashable argument such as a list would otherwise
    // fail with the dictionary's TypeError instead of the message listing the supported names.
    bool known = PyUnicode_Check(system_type.ptr());
    if (known) {
        const int found = PySequence_Contains(types.ptr(), system_type.ptr());
        // A negative result means the lookup itself raised; the pending Python error is passed on,
        // not taken as "not found".
        if (found < 0) throw nb::python_error();
        known = found == 1;
    }
    if (!known) {
        raise_value_error("unknown system_type " + py_repr(system_type) + "; supported: " + joined_keys(types));
    }
    const double cop = py_float(rated_cop);
    // isfinite turns away NaN and both infinities, the comparison zero and negative values. The
    // message shows the converted float, not the object the caller passed.
    if (!(std::isfinite(cop) && cop > 0.0)) raise_value_error("rated_cop must be a finite value > 0, got " + py_repr(cop));
    // None takes the module default as it stands at construction. The number is then stored on the
    // instance, so changing DEFAULT_CYCLING_LOSS later affects new models only.
    const double cd = cycling_loss_coefficient.is_none() ? as_number(mod("DEFAULT_CYCLING_LOSS"))
                                                         : py_float(cycling_loss_coefficient);
    // The negated form also rejects NaN, for which both comparisons are false. 1 is excluded
    // because plr / (1 - Cd x (1 - plr)) would become 0/0 at plr = 0.
    if (!(0.0 <= cd && cd < 1.0)) raise_value_error("cycling_loss_coefficient must lie in [0, 1), got " + py_repr(cd));
    set_attr(self, "system_type", system_type);
    set_attr(self, "rated_cop", nb::float_(cop));
    set_attr(self, "temp_correction_k", nb::float_(finite_got("temp_correction_k", py_float(temp_correction_k))));
    set_attr(self, "cycling_loss_coefficient", nb::float_(cd));
    // Fixed at construction: "vrf" stores 0.2 and "cav" stores None. The part-load code reads this
    // attribute and not system_type, so assigning system_type afterwards does not change how the
    // plant cycles.
    set_attr(self, "min_capacity_ratio", item(mod("SYSTEM_TYPES"), system_type));
}

// Shows the attributes as they are now, including later assignments; the derived
// min_capacity_ratio is left out.
std::string repr(nb::handle self) {
    return "HVACSystemModel(system_type=" + py_repr(attr_of(self, "system_type")) +
           ", rated_cop=" + py_repr(attr_of(self, "rated_cop")) +
           ", temp_correction_k=" + py_repr(attr_of(self, "temp_correction_k")) +
           ", cycling_loss_coefficient=" + py_repr(attr_of(self, "cycling_loss_coefficient")) + ")";
}

// A model's attributes are what the user last set: plain floats (as the
// constructor leaves them) run the formulas in C++, anything else runs them
// through Python's own arithmetic, so each method returns, or raises, what
// its Python expression would.
bool plain(nb::handle value) { return PyFloat_CheckExact(value.ptr()); }
// Reads the float without a type check, so plain() must have returned true for the same object
// first.
double value_of(nb::handle value) { return PyFloat_AS_DOUBLE(value.ptr()); }

// What a method computes: a double while every value it combined was a plain
// float, else the object Python's arithmetic gave.
struct Value {
    // Meaningful only while obj is unset.
    double d = 0.0;
    nb::object obj;  // set when not plain

    static Value of(double x) {
        Value v;
        v.d = x;
        return v;
    }
    // An exact float produced by Python arithmetic or by a replaced method is turned back into a
    // double, so later steps can use the C++ path again. A float subclass fails the exact type
    // test and stays an object, which keeps its own operators in effect.
    static Value of(nb::object o) {
        if (plain(o)) return of(value_of(o));
        Value v;
        v.obj = std::move(o);
        return v;
    }
    // The unset handle is the flag. Python's None is a valid object, so a Value holding None is
    // not plain.
    bool is_plain() const { return !obj.is_valid(); }
    nb::object object() const { return is_plain() ? nb::object(nb::float_(d)) : obj; }
};

// The outdoor temperature is converted and checked before any attribute is read, so a bad argument
// is reported ahead of a bad parameter.
Value temperature_factor_value(nb::handle self, nb::handle t_out) {
    const double t = pl::checked_t_out(py_float(t_out));
    nb::object correction = attr_of(self, "temp_correction_k");
    nb::object changeover = mod("CHANGEOVER_C");
    nb::object min_lift = mod("MIN_LIFT_K");
    // All three must be plain floats: a correction set to the int 2 sends the changeover and
    // minimum lift through PyNum as well.
    if (plain(correction) && plain(changeover) && plain(min_lift)) {
        return Value::of(pl::temperature_factor(t, value_of(correction), value_of(changeover), value_of(min_lift)));
    }
    return Value::of(pl::temperature_factor(t, PyNum(correction), PyNum(changeover), PyNum(min_lift)).v);
}

// Works in two stages, first the ratio r at which the plant cycles, then the loss at that ratio.
// With a minimum of 0.3 and Cd = 0.25, a fraction of 0.15 gives r = 0.15 / 0.3 = 0.5 and a factor
// of 1 - 0.25 x 0.5 = 0.875, while a fraction of 0.5 is above the minimum and gives 1.
Value cycling_factor_value(nb::handle self, nb::handle fraction) {
    const double f = pl::checked_fraction(py_float(fraction));
    nb::object minimum = attr_of(self, "min_capacity_ratio");
    Value ratio;
    // None marks fixed capacity and has to be tested first, since it is not a plain float and
    // would otherwise reach the PyNum arithmetic. The empty optional makes r the load fraction
    // itself.
    if (minimum.is_none()) {
        ratio = Value::of(pl::capacity_ratio<double>(f, std::nullopt));
    } else if (plain(minimum)) {
        ratio = Value::of(pl::capacity_ratio<double>(f, value_of(minimum)));
    } else {
        ratio = Value::of(pl::capacity_ratio<PyNum>(f, PyNum(minimum)).v);
    }
    // Read after the ratio, as the expression reads it.
    nb::object cycling_loss = attr_of(self, "cycling_loss_coefficient");
    // The ratio can be plain even when the minimum was not, because Value::of unwraps an exact
    // float result.
    if (ratio.is_plain() && plain(cycling_loss)) return Value::of(pl::cycling_factor(ratio.d, value_of(cycling_loss)));
    // A double ratio is boxed again here so that both operands follow Python's rules.
    return Value::of(pl::cycling_factor(PyNum(ratio.object()), PyNum(cycling_loss)).v);
}

nb::object temperature_factor(nb::handle self, nb::handle t_out) { return temperature_factor_value(self, t_out).object(); }
nb::object cycling_factor(nb::handle self, nb::handle fraction) { return cycling_factor_value(self, fraction).object(); }

// rated_cop * temperature_factor(t_out) * _cycling_factor(fraction), each
// factor through the model's own method unless one is replaced.
nb::object system_efficiency(nb::handle self, nb::handle fraction, nb::handle t_out) {
    // Lookups and evaluations run in the left-to-right order of the Python expression: rated COP,
    // temperature factor, their product, then the cycling factor. A replaced method that raises or
    // changes an attribute therefore has the same effect as it would in Python.
    nb::object rated = attr_of(self, "rated_cop");
    nb::object tf_fn = attr_of(self, "temperature_factor");
    const Value tf =
        is_own(tf_fn, "temperature_factor") ? temperature_factor_value(self, t_out) : Value::of(tf_fn(t_out));
    // The product is grouped as (rated x temperature factor) x cycling factor; another grouping
    // could change the last bit of the result.
    const Value scaled = plain(rated) && tf.is_plain() ? Value::of(value_of(rated) * tf.d)
                                                       : Value::of(py_mul(rated, tf.object()));
    // Looked up only after the first product, so an assignment made while the temperature factor
    // was evaluated is seen here.
    nb::object cf_fn = attr_of(self, "_cycling_factor");
    const Value cf =
        is_own(cf_fn, "_cycling_factor") ? cycling_factor_value(self, fraction) : Value::of(cf_fn(fraction));
    // For a "vav" model rated at 4.0 with no correction, at 35 degC and fraction 0.15, this is 4.0
    // x 1 x 0.875 = 3.5.
    if (scaled.is_plain() && cf.is_plain()) return nb::float_(scaled.d * cf.d);
    return py_mul(scaled.object(), cf.object());
}

// Uses only the cycling coefficient, not the minimum capacity ratio, so models that differ only in
// system type give the same share. With Cd = 0.25, half load gives 0.5 / 0.875, about 0.571 of
// full-load power.
nb::object part_load_factor(nb::handle self, nb::handle plr) {
    const double ratio = finite_got("plr", py_float(plr));
    // Unlike the load fraction of system_efficiency, a ratio above 1 is an error here and not an
    // overload hour.
    if (!(0.0 <= ratio && ratio <= 1.0)) raise_value_error("plr must lie in [0, 1], got " + py_repr(ratio));
    nb::object cycling_loss = attr_of(self, "cycling_loss_coefficient");
    if (plain(cycling_loss)) return nb::float_(pl::part_load_factor(ratio, value_of(cycling_loss)));
    return pl::part_load_factor(ratio, PyNum(cycling_loss)).v;
}

}  // namespace

PELORAND_MODULE(hvac_system, m) {
    install_error_translator();
    // Must come before any model is constructed, since mod() and is_own() work through this
    // binding.
    g_module.bind(m);
    m.doc() = kModuleDoc;

    set_all(m, {"HVACSystemModel", "SYSTEM_TYPES", "CHANGEOVER_C", "MIN_LIFT_K"});
    // The C++ constants only supply starting values; the methods read these module attributes at
    // call time, so assigning to one changes later results.
    m.attr("CHANGEOVER_C") = pl::kChangeoverC;
    m.attr("MIN_LIFT_K") = pl::kMinLiftK;
    m.attr("DEFAULT_CYCLING_LOSS") = pl::kDefaultCyclingLoss;
    // system type -> minimum capacity ratio of variable-capacity plant, None for fixed capacity
    nb::dict types;
    // The constructor accepts whatever keys this table holds, so a new type needs only an entry
    // here. A float keeps the C++ path, and None selects cycling at every part load.
    types["vav"] = 0.3;
    types["cav"] = nb::none();
    types["doas"] = 0.3;
    types["fcu"] = 0.3;
    types["vrf"] = 0.2;
    types["split"] = nb::none();
    types["heat_pump"] = nb::none();
    m.attr("SYSTEM_TYPES") = types;

    // dynamic_attr gives each instance the dictionary that the constructor fills; the struct has
    // no fields to hold the parameters instead.
    auto cls = bind_class<HVACSystemModel>(
        m, "HVACSystemModel", nb::dynamic_attr(), nb::is_weak_referenceable(),
        "COP of an electrically driven HVAC plant (see the module docstring for the model).\n\n"
        "    ``system_type``: one of ``SYSTEM_TYPES``; ``rated_cop``: COP at the\n"
        "    standard rating conditions, finite and > 0; ``temp_correction_k``: shift\n"
        "    of the source/sink temperature seen by the machine, K;\n"
        "    ``cycling_loss_coefficient``: ``Cd`` in [0, 1), default 0.25.\n    ");
    // none() lets None through to the constructor, whose own checks then deal with it; only for
    // cycling_loss_coefficient does it stand for a default.
    cls.def("__init__", &init, "system_type"_a.none(), "rated_cop"_a.none(), "temp_correction_k"_a.none() = 0.0,
            "cycling_loss_coefficient"_a.none() = nb::none());
    cls.def("__repr__", &repr);
    cls.def("temperature_factor", &temperature_factor, "t_out"_a.none(),
            "COP at outdoor temperature ``t_out`` (degC) relative to the rated COP, > 0.");
    // system_efficiency finds this method by its exact name, as does the registration loop below,
    // so the three must be renamed together.
    cls.def("_cycling_factor", &cycling_factor, "fraction"_a.none());
    cls.def("system_efficiency", &system_efficiency, "fraction"_a.none(), "t_out"_a.none(),
            "COP at part-load ``fraction`` of the design load (>= 0; above 1 runs at full\n"
            "        capacity) and outdoor temperature ``t_out`` (degC); finite and > 0.");
    cls.def("part_load_factor", &part_load_factor, "plr"_a.none(),
            "Share of full-load power drawn at part-load ratio ``plr`` in [0, 1] (0 at no load).");
    instance_state(cls);

    // What the compiled callers compare the model and operations they find with.
    nb::object methods = cls.attr("__dict__");
    nb::dict own;
    // Runs after the last def because it picks the function objects out of the finished class
    // dictionary. The names must match those passed to is_own.
    for (const char* name : {"temperature_factor", "_cycling_factor", "system_efficiency", "part_load_factor"}) {
        own[name] = item(methods, name);
    }
    register_own_operations(m, own);
}
