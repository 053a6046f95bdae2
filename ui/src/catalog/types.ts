// The catalog's records live in the model, where the registry's services use them.
export * from "../model/catalog";
