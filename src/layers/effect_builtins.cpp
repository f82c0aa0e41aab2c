/*
 * Implements the script functions that create effect objects, read and write their parameters, and
 * tie them to layers. Each callback stores a fallback result before anything else, so an early
 * return after a bad argument still leaves a defined value. The parameter callbacks work on the
 * effect object passed in the first argument. The layer callbacks resolve their first argument to
 * a layer through layer_args, and setting or clearing an effect changes both the layer and its
 * room's record of FX layers. EffectBuiltins_Provide hands the callbacks over by name.
 */
#include "layers/effect_builtins.h"

#include "gfx/resource_builtins.h"
#include "layers/effect_descriptions.h"
#include "layers/effect_instances.h"
#include "layers/layer_builtin_args.h"
#include "layers/layer_records.h"
#include "layers/layers.h"
#include "script/builtin_support.h"
#include "script/gc.h"
#include "script/script_array.h"
#include "world/room.h"

using layer_args::Count;

namespace {

#define UNUSED (void)self, (void)other

// The effect object of argument i, or null after the runtime error `message`.
EffectInstance* ArgEffect(RValue* args, int i, const char* message) {
    // Callers test the returned pointer and leave on null themselves, so they do not depend on
    // Code_RuntimeError ending the call.
    EffectInstance* fx = Effect_FromValue(&args[i]);
    if (!fx) Code_RuntimeError("%s", message);
    return fx;
}

}  // namespace

void F_FxCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "fx_create() - wrong number of arguments")) return;
    // When no effect comes back, the -1 stored above stands, which lets a script tell failure from
    // an object.
    if (EffectInstance* fx = EffectsManager_CreateEffect(TWGS(args, 0))) Builtin_SetObject(result, fx);
}

void F_FxGetName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "fx_get_name() - wrong number of arguments")) return;
    EffectInstance* fx = ArgEffect(args, 0, "fx_get_name() - parameter should be an FX object");
    if (!fx) return;
    const EffectDescription* d = fx->description;
    // An effect with no description, or with an unnamed one, gives an empty string; -1 is left
    // only for a bad argument.
    Builtin_SetString(result, d && d->name ? d->name->c_str() : "");
}

void F_FxGetParameterNames(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "fx_get_parameter_names() - wrong number of arguments")) return;
    EffectInstance* fx = ArgEffect(args, 0, "fx_get_parameter_names() - parameter should be an FX object");
    if (fx) fx->GetParameterNames(&result);
}

void F_FxGetParameter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "fx_get_parameter() - wrong number of arguments")) return;
    EffectInstance* fx = ArgEffect(args, 0, "fx_get_parameter() - first parameter should be an FX object");
    if (!fx) return;
    if (RValue* v = fx->GetParameter(TWGS(args, 1))) Builtin_SetCopy(result, v);
}

void F_FxGetParameters(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "fx_get_parameters() - wrong number of arguments")) return;
    EffectInstance* fx = ArgEffect(args, 0, "fx_get_parameters() - parameter should be an FX object");
    if (!fx) return;
    if (TWObjectBase* obj = fx->GetParameters()) Builtin_SetObject(result, obj);
}

void F_FxGetSingleLayer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    UNUSED;
    // The fallback is 0 rather than -1, so a bad argument or an absent member reads as false in
    // the script.
    Builtin_SetReal(result, 0);
    if (!Count(argc, 1, "fx_get_single_layer() - wrong number of arguments")) return;
    EffectInstance* fx = ArgEffect(args, 0, "fx_get_single_layer() - parameter should be an FX object");
    if (!fx) return;
    RValue* v = fx->GetMember("pwAffectsSingleLayerOnly");
    if (v && RValue_ToBool(v)) Builtin_SetReal(result, 1);
}

void F_FxSetParameter(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    UNUSED;
    Builtin_SetReal(result, -1);
    // Three is a minimum here: the values of one parameter may be passed as separate arguments
    // after the name.
    if (argc < 3) {
        Code_RuntimeError("%s", "fx_set_parameter() - wrong number of arguments");
        return;
    }
    EffectInstance* fx = ArgEffect(args, 0, "fx_set_parameter() - first parameter should be an FX object");
    if (!fx) return;
    const char* name = TWGS(args, 1);
    if (argc == 3) {
        // A single value is passed on as it is, without an array around it. The result stays -1 on
        // success too, as it does in the other setters here.
        fx->SetParameter(name, &args[2]);
        return;
    }
    // Several values are packed into one script array, so a call with the effect, a name and 1, 0,
    // 0 sets a single three-element array.
    RValue gathered;
    RValue_SetUndefined(&gathered);
    if (RefDynamicArrayOfRValue* array = Array_MakeNew(&gathered, nullptr)) {
        // Only this local refers to the new array, so it is a GC root while the pushes and
        // SetParameter run. The root is removed before the local value is freed.
        GC_AddRoot(array);
        for (int i = 2; i < argc; ++i) RefDynamicArrayOfRValue_Push(array, &args[i]);
        fx->SetParameter(name, &gathered);
        GC_RemoveRoot(array);
    }
    RValue_Free(&gathered);
}

void F_FxSetParameters(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "fx_set_parameters() - wrong number of arguments")) return;
    EffectInstance* fx = ArgEffect(args, 0, "fx_set_parameters() - first parameter should be an FX object");
    if (!fx) return;
    // The kind is tested first because pObj is meaningful only for an object value; a null object
    // is refused with the same message.
    if (RValue_Kind(&args[1]) != VALUE_OBJECT || !args[1].pObj) {
        Code_RuntimeError("%s", "fx_set_parameters() - second parameter should be a parameter struct");
        return;
    }
    fx->SetParameters(args[1].pObj);
}

void F_FxSetSingleLayer(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "fx_set_single_layer() - wrong number of arguments")) return;
    EffectInstance* fx = ArgEffect(args, 0, "fx_set_single_layer() - first parameter should be an FX object");
    if (!fx) return;
    // The argument is reduced to one byte holding 0 or 1, which matches the one-byte size that
    // EffectParameter_ValueSize gives for a bool. F_FxGetSingleLayer reads the same member back.
    const uint8_t flag = TWGB(args, 1) ? 1 : 0;
    fx->SetParameterValues("pwAffectsSingleLayerOnly", EFFECT_PARAM_BOOL, 1, &flag);
}

void F_LayerSetFx(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_set_fx() - wrong number of arguments")) return;
    // The effect is checked before the layer is looked up, so a wrong second argument changes
    // neither layer nor room.
    if (!ArgEffect(args, 1, "layer_set_fx() - second parameter should be an FX object")) return;
    const layer_args::LayerArg which = layer_args::ReadLayerArg(args, 0);
    CLayer* layer = which.Find();
    CRoom* room = which.Room();
    // A layer that is not found ends the call quietly with -1, and room is dereferenced only past
    // this point.
    if (!layer) return;
    layer->SetEffect(&args[1]);
    // The layer holds the effect while the room records the layer's id, so the two calls belong
    // together; F_LayerClearFx undoes both.
    room->AddFXLayer(layer->id);
}

void F_LayerGetFx(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_get_fx() - wrong number of arguments")) return;
    CLayer* layer = layer_args::ArgLayer(args, 0);
    // The fx value can be something other than an effect, as after F_LayerClearFx, and the result
    // is then -1.
    if (layer && RValue_IsEffect(&layer->fx)) Builtin_SetCopy(result, &layer->fx);
}

void F_LayerClearFx(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 1, "layer_clear_fx() - wrong number of arguments")) return;
    const layer_args::LayerArg which = layer_args::ReadLayerArg(args, 0);
    CLayer* layer = which.Find();
    CRoom* room = which.Room();
    if (!layer) return;
    RValue undefined;
    RValue_SetUndefined(&undefined);
    // Clearing uses the same SetEffect as attaching, with undefined in place of an effect.
    layer->SetEffect(&undefined);
    room->RemoveFXLayer(layer->id);
}

void F_LayerEnableFx(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    UNUSED;
    Builtin_SetReal(result, -1);
    if (!Count(argc, 2, "layer_enable_fx() - wrong number of arguments")) return;
    const layer_args::LayerArg which = layer_args::ReadLayerArg(args, 0);
    if (!which.Find()) return;
    const uint8_t on = TWGB(args, 1) ? 1 : 0;
    // The layer is looked up again after TWGB has converted the argument, so the write does not
    // use a pointer held across that conversion.
    if (CLayer* layer = which.Find()) layer->fxEnabled = on;
}

void F_LayerFxIsEnabled(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    UNUSED;
    // The fallback is 1, so a layer that is not found reports enabled. The answer reflects only
    // the fxEnabled flag and does not say whether an effect is attached.
    Builtin_SetReal(result, 1);
    if (!Count(argc, 1, "layer_fx_is_enabled() - wrong number of arguments")) return;
    CLayer* layer = layer_args::ArgLayer(args, 0);
    if (layer) Builtin_SetReal(result, layer->fxEnabled ? 1 : 0);
}

void EffectBuiltins_Provide() {
    struct Row {
        const char* name;
        TRoutine callback;
    };
    // The rows are static and the names are literals, so the pointers stay valid after this
    // function returns. A new callback can be called from scripts only once it has a row.
    static const Row kRows[] = {
        {"fx_create", F_FxCreate},
        {"fx_get_name", F_FxGetName},
        {"fx_get_parameter_names", F_FxGetParameterNames},
        {"fx_get_parameter", F_FxGetParameter},
        {"fx_get_parameters", F_FxGetParameters},
        {"fx_get_single_layer", F_FxGetSingleLayer},
        {"fx_set_parameter", F_FxSetParameter},
        {"fx_set_parameters", F_FxSetParameters},
        {"fx_set_single_layer", F_FxSetSingleLayer},
        {"layer_set_fx", F_LayerSetFx},
        {"layer_get_fx", F_LayerGetFx},
        {"layer_clear_fx", F_LayerClearFx},
        {"layer_enable_fx", F_LayerEnableFx},
        {"layer_fx_is_enabled", F_LayerFxIsEnabled},
    };
    for (const Row& r : kRows) Resource_ProvideBuiltin(r.name, r.callback);
}
