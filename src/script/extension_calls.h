// The call hook of extension functions, beside the registry's extension lookup: the extension
// packages install it when they are installed; the virtual machine (DoCall), VM_CallFunction
// and method calls route every function index from CODE_FUNCTION_EXTENSION_BASE through it.
// Owns: the installed hook (in function_registry.cpp).
// Invariant: without a hook such indices stay invalid, as without the extension lookup.
// Threads: main thread only.
#pragma once

struct RValue;
class TWObjectBase;

// id = index - CODE_FUNCTION_EXTENSION_BASE; false when the id names no bound function.
using ExtensionCallFn = bool (*)(TWObjectBase* self, TWObjectBase* other, int id, int argc, RValue* args,
                                 RValue* result);
void Code_Function_SetExtensionCall(ExtensionCallFn call);
ExtensionCallFn Code_Function_ExtensionCall();
